// External merge sort through two temporary files.
//
// Runs of run_length records are sorted in memory and written one after the
// other to the first file. Each pass merges groups of k consecutive runs of
// the input file into runs k times as long in the output file; the files then
// swap roles. The pass that starts with no more runs than the merge order
// delivers to the caller instead of a file. Memory is bounded by the budgets:
// one run buffer while runs are formed, k + 1 merge buffers in a pass.
#include "svrsys/mergesort.h"
#include "svrsys/message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMaxMergeOrder = 10;

// A temporary file that is closed and removed when it goes out of scope.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool create(const char* directory) {
    std::string pattern = directory != nullptr && directory[0] != '\0' ? directory : ".";
    if (pattern.back() != '/') pattern += '/';
    pattern += "SORTXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    path_ = name.data();
    return true;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string path_;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      VKS_message(vak::MsgLevel::kError, "%s: %s", "WRITE", std::strerror(errno));
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads up to size bytes at offset; the number of bytes read, or -1.
ssize_t read_at(int fd, char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Fills the buffer with exactly count records from the read callback; a
// callback that delivers nothing (or more than asked) before that ends the
// input early.
bool fill_run(VKS_SortRead read_records, void* context, char* buffer, size_t record_size, size_t count) {
  size_t have = 0;
  while (have < count) {
    const int n = read_records(context, buffer + have * record_size, static_cast<int>(count - have));
    if (n <= 0 || static_cast<size_t>(n) > count - have) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// One run of the input file being merged.
struct RunReader {
  std::vector<char> buffer;
  size_t in_buffer = 0;  // records left in the buffer
  size_t position = 0;   // index of the current record in the buffer
  size_t unread = 0;     // records of the run not yet read from the file
  off_t offset = 0;      // file offset of the next read
  bool ended = false;

  const char* current(size_t record_size) const { return buffer.data() + position * record_size; }
};

class Merger {
 public:
  Merger(VKS_SortCompare compare, size_t record_size, void* out_context, VKS_SortWrite write_records)
      : compare_(compare),
        record_size_(record_size),
        out_context_(out_context),
        write_records_(write_records) {}

  // Merges every pass; the input file holds total records in runs of
  // run_length. Returns 0 or the sort's status.
  int run(TempFile& first, TempFile& second, size_t total, size_t run_length, size_t merge_memory,
          size_t order) {
    TempFile* input = &first;
    TempFile* output = &second;
    for (bool first_pass = true;; first_pass = false) {
      const size_t runs = (total + run_length - 1) / run_length;
      const size_t k = std::min(runs, order);
      const size_t buffer_records = merge_memory / (k + 1) / record_size_;
      if (buffer_records == 0) return VKS_SORT_NO_BUFFER;
      const bool last = runs <= order;
      if (!first_pass) std::swap(input, output);
      if (!last) {
        // The output of this pass starts empty (it may hold an older pass).
        if (::ftruncate(output->fd(), 0) != 0 || ::lseek(output->fd(), 0, SEEK_SET) != 0)
          return VKS_SORT_NO_TEMP_FILE;
      }
      out_fd_ = last ? -1 : output->fd();
      out_.assign(buffer_records * record_size_, 0);
      out_count_ = 0;
      out_capacity_ = buffer_records;

      for (size_t group = 0; group < runs; group += k) {
        std::vector<RunReader> readers(std::min(k, runs - group));
        for (size_t r = 0; r < readers.size(); ++r) {
          const size_t run = group + r;
          RunReader& reader = readers[r];
          reader.buffer.assign(buffer_records * record_size_, 0);
          reader.offset = static_cast<off_t>(run * run_length * record_size_);
          reader.unread = std::min(run_length, total - run * run_length);
          if (!refill(input->fd(), reader, buffer_records)) return VKS_SORT_NO_TEMP_FILE;
        }
        if (const int rc = merge_group(input->fd(), readers, buffer_records)) return rc;
      }
      if (const int rc = flush()) return rc;
      if (last) return 0;
      run_length *= order;
    }
  }

 private:
  bool refill(int fd, RunReader& reader, size_t buffer_records) {
    const size_t want = std::min(buffer_records, reader.unread);
    reader.position = 0;
    reader.in_buffer = 0;
    if (want == 0) {
      reader.ended = true;
      return true;
    }
    const ssize_t got = read_at(fd, reader.buffer.data(), want * record_size_, reader.offset);
    if (got < 0) return false;
    const size_t records = static_cast<size_t>(got) / record_size_;
    if (records == 0) {
      reader.ended = true;
      return true;
    }
    reader.in_buffer = records;
    reader.unread -= records;
    reader.offset += static_cast<off_t>(records * record_size_);
    return true;
  }

  int merge_group(int fd, std::vector<RunReader>& readers, size_t buffer_records) {
    for (;;) {
      RunReader* best = nullptr;
      for (RunReader& reader : readers) {
        if (reader.ended) continue;
        // Among equal records the earlier run wins: replace only when the
        // best so far is strictly greater.
        if (best == nullptr || compare_(best->current(record_size_), reader.current(record_size_)) > 0)
          best = &reader;
      }
      if (best == nullptr) return 0;
      std::memcpy(out_.data() + out_count_ * record_size_, best->current(record_size_), record_size_);
      if (++out_count_ == out_capacity_) {
        if (const int rc = flush()) return rc;
      }
      ++best->position;
      if (--best->in_buffer == 0 && !refill(fd, *best, buffer_records)) return VKS_SORT_NO_TEMP_FILE;
    }
  }

  int flush() {
    if (out_count_ == 0) return 0;
    const size_t count = out_count_;
    out_count_ = 0;
    if (out_fd_ >= 0)
      return write_all(out_fd_, out_.data(), count * record_size_) ? 0 : VKS_SORT_NO_TEMP_FILE;
    return write_records_(out_context_, out_.data(), static_cast<int>(count)) < 0 ? VKS_SORT_NO_TEMP_FILE : 0;
  }

  VKS_SortCompare compare_;
  size_t record_size_;
  void* out_context_;
  VKS_SortWrite write_records_;
  int out_fd_ = -1;
  std::vector<char> out_;
  size_t out_count_ = 0;
  size_t out_capacity_ = 0;
};

}  // namespace

int VKS_MergeSort(VKS_SortCompare compare, const char* temp_dir, void* in_context, VKS_SortRead read_records,
                  void* out_context, VKS_SortWrite write_records, int record_size, int total, int sort_memory,
                  int merge_memory, int merge_order) {
  if (compare == nullptr || read_records == nullptr || write_records == nullptr || record_size < 1 ||
      total < 0 || sort_memory < 0 || merge_memory < 0)
    return VKS_SORT_NO_TEMP_FILE;
  if (total == 0) return 0;
  const size_t size = static_cast<size_t>(record_size);
  const size_t count = static_cast<size_t>(total);
  const size_t run_length = static_cast<size_t>(sort_memory) / size;
  if (run_length == 0) return VKS_SORT_NO_BUFFER;
  // An order below 2 could never reduce the number of runs.
  const size_t order = static_cast<size_t>(std::clamp(merge_order, 2, kMaxMergeOrder));

  if (count <= run_length) {
    // Everything fits: sort in memory and hand it on, no temporary file.
    std::vector<char> buffer;
    try {
      buffer.resize(count * size);
    } catch (const std::bad_alloc&) {
      return VKS_SORT_NO_BUFFER;
    }
    if (!fill_run(read_records, in_context, buffer.data(), size, count)) return VKS_SORT_SHORT_INPUT;
    std::qsort(buffer.data(), count, size, compare);
    const int rc = write_records(out_context, buffer.data(), total);
    return rc < 0 ? rc : 0;
  }

  TempFile first, second;
  if (!first.create(temp_dir) || !second.create(temp_dir)) return VKS_SORT_NO_TEMP_FILE;
  {
    std::vector<char> buffer;
    try {
      buffer.resize(run_length * size);
    } catch (const std::bad_alloc&) {
      return VKS_SORT_NO_BUFFER;
    }
    for (size_t done = 0; done < count;) {
      const size_t n = std::min(run_length, count - done);
      if (!fill_run(read_records, in_context, buffer.data(), size, n)) return VKS_SORT_SHORT_INPUT;
      std::qsort(buffer.data(), n, size, compare);
      if (!write_all(first.fd(), buffer.data(), n * size)) return VKS_SORT_NO_TEMP_FILE;
      done += n;
    }
  }
  try {
    Merger merger(compare, size, out_context, write_records);
    return merger.run(first, second, count, run_length, static_cast<size_t>(merge_memory), order);
  } catch (const std::bad_alloc&) {
    return VKS_SORT_NO_BUFFER;
  }
}
