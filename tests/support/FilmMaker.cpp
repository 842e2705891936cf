/*
 * Makes a film by running ffmpeg on two generated inputs, a picture source and a 440 Hz tone, and
 * hands back the path once the program exits with status 0.
 */
#include "support/FilmMaker.h"

#include "support/ChildProcess.h"

namespace testsupport {

std::string MakeFilm(const std::string& folder, const std::string& name, int seconds, const char* quality,
                     const char* picture) {
  if (!HaveProgram("ffmpeg")) return std::string();
  const std::string out = folder + "/" + name;
  const std::string dur = std::to_string(seconds);
  // FLV carries neither MPEG-4 part 2 nor MP2: it gets its own built-in codecs.
  const bool flv = name.size() > 4 && name.compare(name.size() - 4, 4, ".flv") == 0;
  // The arguments reach ffmpeg as separate strings, with no shell, so spaces in the folder need no
  // quoting. For picture "testsrc" and 5 seconds, the first input reads
  // "testsrc=duration=5:size=320x240:rate=25". -nostdin keeps ffmpeg off the test's own input, and
  // -y makes it overwrite an existing file instead of asking.
  const int rc = RunProgram({"ffmpeg",
                             "-nostdin",
                             "-v",
                             "error",
                             "-y",
                             "-f",
                             "lavfi",
                             "-i",
                             std::string(picture) + "=duration=" + dur + ":size=320x240:rate=25",
                             "-f",
                             "lavfi",
                             "-i",
                             "sine=frequency=440:duration=" + dur,
                             "-vf",
                             "noise=alls=9:allf=t",
                             "-c:v",
                             flv ? "flv1" : "mpeg4",
                             "-q:v",
                             quality,
                             "-c:a",
                             flv ? "adpcm_swf" : "mp2",
                             "-ar",
                             "44100",
                             "-shortest",
                             out});
  return rc == 0 ? out : std::string();
}

}  // namespace testsupport
