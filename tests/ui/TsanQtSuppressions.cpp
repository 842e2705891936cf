// ThreadSanitizer settings for this test program. Debian's Qt and GLib are not built with
// TSan, so their own locks are invisible to it and their internal hand-offs (posted events,
// the network thread's buffers, GLib's wake-up fd) read as races. Calls made from inside those
// libraries are therefore ignored; everything our code does stays checked, and our code hands
// data between threads only through its own (instrumented) locks and queues.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Network.so.6\n"
         "called_from_lib:libQt6DBus.so.6\n"
         "called_from_lib:libdbus-1.so.3\n"
         "called_from_lib:libqt6keychain.so.1\n"
         // The application tests that play films: FFmpeg's and SDL's threads.
         "called_from_lib:libavcodec.so.59\n"
         "called_from_lib:libavformat.so.59\n"
         "called_from_lib:libavutil.so.57\n"
         "called_from_lib:libswscale.so.6\n"
         "called_from_lib:libswresample.so.4\n"
         "called_from_lib:libSDL2-2.0.so.0\n";
}
