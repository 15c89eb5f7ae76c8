#pragma once

// Raised inside the transfer loop when a download run cannot go on.
struct unexpected_error {};
