// ThreadSanitizer settings for the player tests. Debian's FFmpeg, SDL, Qt and GLib are not built
// with TSan: their worker threads hand frames, buffers and events over through atomics TSan cannot
// see, so memory freed or reused inside them reads as racing. Calls made from inside those
// libraries are ignored; everything our code does stays checked, and our code hands data between
// threads only through its own (instrumented) locks, atomics and queues.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so.59\n"
         "called_from_lib:libavformat.so.59\n"
         "called_from_lib:libavutil.so.57\n"
         "called_from_lib:libswscale.so.6\n"
         "called_from_lib:libswresample.so.4\n"
         "called_from_lib:libSDL2-2.0.so.0\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libQt6Core.so.6\n"
         "called_from_lib:libQt6Network.so.6\n";
}
