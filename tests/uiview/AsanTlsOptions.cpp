// AddressSanitizer settings for the view tests: the leak check at exit does not follow the
// dynamic thread storage of loaded modules (the picture format plugins stay loaded for the life
// of the process), whose stale entries can crash the checker's own thread depending on how the
// program happens to be laid out. The ASAN_OPTIONS of a run still add to and override these.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
