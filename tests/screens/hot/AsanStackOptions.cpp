// AddressSanitizer settings for the hot tab's test programs: stack frames of returned calls are
// kept poisoned, so a poster callback that writes into the frame of the call that asked for the
// poster (it runs from the main queue, long after that call returned) is reported where it
// happens instead of silently overwriting whatever the main loop keeps there. The ASAN_OPTIONS
// of a run still add to and override these.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
