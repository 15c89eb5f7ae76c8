#pragma once

// Raised inside a worker body when the worker was asked to stop.
struct stop_error {};
