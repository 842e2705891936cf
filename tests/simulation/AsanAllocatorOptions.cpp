// AddressSanitizer settings for the simulated swarms: freed memory is not handed back to the
// system. A swarm of fifty engines frees packets and blocks at a high rate; handing the free pages
// back (every few seconds per size class, and again as each of the engines' threads ends) cost a
// third of the fifty-fetcher test's CPU time in page-table flushes on every core and in faults to
// take the pages back. It checks nothing: every check of the sanitizer stays. The ASAN_OPTIONS
// of a run still add to and override these.
extern "C" const char* __asan_default_options() { return "allocator_release_to_os_interval_ms=-1"; }
