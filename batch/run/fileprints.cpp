#include "batch/run/fileprints.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "batch/panel/reading.h"
#include "fcs/model/dataset.h"
#include "fcs/model/fcstream.h"
#include "fcs/os/utf8path.h"

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), error);
  return error ? path : Utf8FromPath(absolute.lexically_normal());
}

std::vector<TDataFingerprint> TFilePrint::Fingerprints() const {
  std::vector<TDataFingerprint> prints;
  for (const TDataSetPrint& dataSet : DataSets) prints.push_back(dataSet.Fingerprint);
  return prints;
}


TFilePrint ReadFilePrint(const TFoundFile& file, TSystem& system) {
  TFilePrint result;
  result.Path = file.Path;
  result.Error = file.Error;
  if (result.Failed()) return result;
  TOpenedRead read = ReadOpened(file.Path, [&](const TFCStream& stream) {
    const std::vector<TDataFingerprint> prints = ReadFingerprints(stream);
    for (size_t k = 0; k < stream.DataSets.size(); ++k) {
      const TDataSet& dataSet = *stream.DataSets[k];
      result.DataSets.push_back({static_cast<int32_t>(k), dataSet.Text ? dataSet.Text->TotEvents : 0,
                                 dataSet.ParCount(), prints[k]});
    }
  }, system);
  result.Error = std::move(read.Error);
  if (result.Failed()) result.DataSets.clear();
  result.Messages = std::move(read.Messages);
  return result;
}

void ReadFilePrints(const std::vector<TFoundFile>& files, const std::function<bool(TFilePrint)>& onPrint,
                    unsigned threads, TSystem& system) {
  if (threads == 0) threads = std::max(1U, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, files.size()));
  std::mutex mutex;
  std::condition_variable readOne;
  std::vector<std::optional<TFilePrint>> ready(files.size());
  size_t next = 0;  // the next file a reader takes
  bool stop = false;
  const auto read = [&] {
    std::unique_lock lock(mutex);
    while (!stop && next < files.size()) {
      const size_t index = next++;
      lock.unlock();
      TFilePrint print = ReadFilePrint(files[index], system);
      lock.lock();
      ready[index] = std::move(print);
      readOne.notify_all();
    }
  };
  std::vector<std::jthread> readers;
  // Joined before the state they share goes, whether onPrint returns or throws.
  const auto stopReaders = [&] {
    {
      const std::lock_guard lock(mutex);
      stop = true;
    }
    for (std::jthread& reader : readers) {
      if (reader.joinable()) reader.join();
    }
  };
  try {
    for (unsigned k = 0; k < threads; ++k) readers.emplace_back(read);
    for (size_t index = 0; index < files.size(); ++index) {
      std::unique_lock lock(mutex);
      readOne.wait(lock, [&] { return ready[index].has_value(); });
      TFilePrint print = std::move(*ready[index]);
      ready[index].reset();
      lock.unlock();
      if (!onPrint(std::move(print))) break;
    }
  } catch (...) {
    stopReaders();
    throw;
  }
  stopReaders();
}

