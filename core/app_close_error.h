#pragma once

// Ends start-up quietly after the single-instance refusal has been shown.
// Deliberately not a std::exception: only runtime errors carry a message.
struct app_close_error {};
