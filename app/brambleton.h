#pragma once

#include <wx/app.h>

class brambleton : public wxApp {
public:
    bool OnInit() override { return false; }
};
wxDECLARE_APP(brambleton);
