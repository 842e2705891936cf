// The engine-backed offline downloader.
#include "media/VXFilmOffLineDownLoad.h"

#include <sys/stat.h>

#include "engine/IFileSessionSink.h"
#include "media/FileSessionSink.h"

#include "media/HashNameDecoder.h"
#include "media/MediaNotifications.h"
#include "media/TransmitLayerSink.h"
#include "media/Utilities.h"
#include "port/HostInfo.h"
#include "port/PortLog.h"

// Turns film links into engine downloads and reports on them by hash. A link is decoded into hash,
// name and size, the cache path is built from these, and the bridge gTransmitLayerSinker takes
// over; later calls pass only the hash. The object holds no per-film state, just the subscription
// made here, through which a destroy notification lets the bridge complete that film's
// destruction.
VXFilmOffLineDownLoad::VXFilmOffLineDownLoad() {
  m_observation.observe(media::kOnFileDestroy, [this](const ui::Notification& n) { OnFileDestoryListener(n); });
}

VXFilmOffLineDownLoad::~VXFilmOffLineDownLoad() = default;

void VXFilmOffLineDownLoad::OnFileDestoryListener(const ui::Notification& notification) {
  const ui::Value& hash = notification[media::kHashNameKey];
  if (!hash.isString()) return;
  gTransmitLayerSinker.OnFileDestroy(*hash.string());
}

int VXFilmOffLineDownLoad::SetURLToDownload(const std::string& link) {
  std::string hash, name;
  unsigned long long size = 0;
  HashNameDecoder(link.c_str(), hash, name, size);
  port::Logf(port::kLogInfo, "*****moviePath***** %s\n", link.c_str());
  port::Logf(port::kLogInfo, "*****OutHashID***** %s\n", hash.c_str());
  port::Logf(port::kLogInfo, "*****OutFileName*** %s\n", name.c_str());
  port::Logf(port::kLogInfo, "*****OutFileSize*** %llu\n", size);
  // The suffix comes from the name decoded from the link, so the same link leads to the same cache
  // file each time; a name without a known type gets ".unkonwn".
  const std::string path = Utilities::changeFilePathToSandbox() + "/" + hash + Utilities::getFileType(name.c_str());
  port::Logf(port::kLogInfo, "szLocalFileName->%s\n", path.c_str());
  // A link without a usable hash is refused by the bridge; its figures stay 0.
  gTransmitLayerSinker.SetDownloadFileInfo(link, hash, path, size, 0);
  return 0;
}

std::string VXFilmOffLineDownLoad::GetHashName(const std::string& link) {
  std::string hash, name;
  unsigned long long size = 0;
  HashNameDecoder(link.c_str(), hash, name, size);
  return hash;
}

int VXFilmOffLineDownLoad::PauseTask(const std::string& hash) {
  port::Logf(port::kLogInfo, "PauseTask \n");
  gTransmitLayerSinker.PauseTask(hash);
  return 0;
}

int VXFilmOffLineDownLoad::ResumeTask(const std::string& hash) { return gTransmitLayerSinker.ResumeTask(hash); }

// The bridge is only asked here: the film's destruction completes later, when its "OnFileDestroy"
// notification reaches the listener above.
int VXFilmOffLineDownLoad::StopTask(const std::string& hash, bool bDeleteFile) {
  gTransmitLayerSinker.DeleteTask(hash, bDeleteFile);
  return 0;
}

void VXFilmOffLineDownLoad::GetSpeed(int* pSpeed, float* pPercent, long long* pSize, const std::string& hash) {
  // These zeros are what the caller gets when the bridge has no figures for the hash.
  unsigned long long have = 0, uploaded = 0;
  unsigned down = 0, up = 0, percent = 0;
  long long size = 0;
  signed char complete = 0;
  gTransmitLayerSinker.GetDownloadInfo(hash, have, uploaded, down, up, percent, size, complete);
  if (pSize) *pSize = size;
  if (pSpeed) *pSpeed = static_cast<int>(down);
  float pc = 0.0f;
  if (complete) {
    pc = 100.0f;
  } else if (have > 0 && size > 0) {
    // Worked out from the byte counts, not the bridge's whole percent: 755 of 1000 bytes give
    // 75.5, while 995 give 99.5 and are held at 99.
    pc = static_cast<float>(have) * 100.0f / static_cast<float>(size);
    if (pc > 99.0f) pc = 99.0f;  // 100 only once the engine reports the film complete
  }
  if (pPercent) *pPercent = pc;
}

std::string VXFilmOffLineDownLoad::GetKeepFailure(const std::string& hash) {
  // The sink stays valid only until OnFileDestroy has run for the film, so it is looked up on each
  // call and not stored.
  CFileSessionSink* sink = hash.empty() ? nullptr : gTransmitLayerSinker.GetCurFileSessionSink(hash);
  const char* failure = sink ? sink->GetKeepFailure() : nullptr;
  if (!failure) return std::string();
  const std::string path = sink->GetLocalFileName();
  const size_t slash = path.rfind('/');
  // A path without a slash means the current folder, and "/a.mkv" keeps its one slash, so the
  // folder text is never empty.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  if (failure == kFilmStatusOpenFailed) return "its file in the cache " + path + " cannot be opened";
  if (failure == kFilmStatusWriteFailed) return "writing its file in the cache " + path + " failed";
  // What the engine asks for: the bytes the file still lacks and the room kept spare.
  const unsigned long long size = static_cast<unsigned long long>(sink->GetCurFileSize());
  struct stat st {};
  const unsigned long long have =
      ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  // The test keeps the unsigned subtraction from wrapping: size 1000 with 400 on disk lacks 600,
  // and a file already at or past the size lacks 0.
  const unsigned long long lack = size > have ? size - have : 0;
  uint64_t blockSize = 0;
  const unsigned long long free = GetFreeDiskSpaceInBytes(folder.c_str(), &blockSize);
  return "too little room in the cache folder " + folder + ": the film needs " +
         std::to_string(lack + kFilmSpareDiskBytes) + " bytes free (" + std::to_string(lack) + " for the film and " +
         std::to_string(kFilmSpareDiskBytes) + " kept spare), " + std::to_string(free) + " are free";
}
