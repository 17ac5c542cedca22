// Checked, buffered binary file I/O. Every reader and writer of the filter
// goes through these two classes: values are little-endian, offsets and sizes
// are 64-bit, and every failure is logged once, naming the file, before the
// call reports it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// The running XXH3-64 state of libxxhash (kept out of this header).
struct XXH3_state_s;

namespace lumo {

namespace lumo_io {

template <class T>
inline T byteswap_value(T v) {
  static_assert(std::is_trivially_copyable_v<T>);
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// Reverses the byte order of count elements of size bytes each, in place.
void swap_elements(void* data, size_t size, size_t count);

inline constexpr bool host_is_little = std::endian::native == std::endian::little;

}  // namespace lumo_io

// An uninitialised byte buffer: files are opened by the hundred thousand, so
// their buffers must not be cleared on every open.
class RawBuffer {
 public:
  unsigned char* data() { return p_.get(); }
  const unsigned char* data() const { return p_.get(); }
  size_t size() const { return n_; }
  void resize(size_t n) {
    if (n == n_) return;
    p_.reset(new unsigned char[n]);
    n_ = n;
  }

 private:
  std::unique_ptr<unsigned char[]> p_;
  size_t n_ = 0;
};

// Why open_regular_file refused a path.
enum class OpenRefusal { none, cannot_open, not_regular };

// Opens path read-only and accepts it only when it is a regular file: a
// FIFO, a device or a directory where a file is expected would block the
// read forever or read as empty. Such a path is not even opened (stat
// first), and the open never blocks (O_NONBLOCK, then fstat, for a path
// that changes in between). Returns the descriptor (blocking again,
// close-on-exec) and its size in *size, or -1 with the reason in why. Logs
// nothing: InFile logs, and programs with their own messages call this
// directly.
int open_regular_file(const std::string& path, OpenRefusal& why, int64_t* size = nullptr);

// A file opened for binary reading. Reads are buffered; a read that cannot be
// satisfied in full logs "unexpected end of file %s.\n" (or "can not read
// %s.\n" on an I/O error) and returns false.
class InFile {
 public:
  InFile() = default;
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;

  // Opens path (a regular file only, see open_regular_file). On failure
  // logs "can not open %s.\n" unless quiet is set; a path that is not a
  // regular file always logs "%s is not a regular file.\n" instead.
  bool open(const std::string& path, bool quiet = false);
  void close();
  bool is_open() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }

  int64_t size() const { return size_; }
  int64_t tell() const { return pos_; }
  int64_t remaining() const { return size_ - pos_; }
  bool at_end() const { return pos_ >= size_; }

  // Absolute positioning; a position beyond the end fails with the
  // end-of-file message.
  bool seek(int64_t pos);
  bool skip(int64_t bytes) { return seek(pos_ + bytes); }

  // Exactly n bytes, or false after the message.
  bool read(void* dst, size_t n);
  // Up to n bytes; returns how many were read (0 at the end).
  size_t read_some(void* dst, size_t n);

  // Little-endian scalars and arrays.
  template <class T>
  bool get(T& v) {
    if (!read(&v, sizeof(T))) return false;
    if constexpr (!lumo_io::host_is_little) v = lumo_io::byteswap_value(v);
    return true;
  }
  template <class T>
  bool get_array(T* dst, size_t count) {
    if (!read(dst, count * sizeof(T))) return false;
    if constexpr (!lumo_io::host_is_little) lumo_io::swap_elements(dst, sizeof(T), count);
    return true;
  }

  // True when count items of item_size bytes can still be read; otherwise
  // logs "%s: count %lld does not fit in the %lld bytes left of %s.\n"
  // with what, the count, the bytes left and the file name, and returns false.
  bool can_hold(const char* what, int64_t count, int64_t item_size);

  // Logs "unexpected end of file %s.\n" for this file.
  void report_eof() const;

 private:
  // Reads of at least this many bytes are shared out between threads.
  static constexpr size_t kParallelRead = size_t{2} << 20;
  bool fill();
  // n bytes at pos into dst by several threads; the count read without a
  // gap from the start, or (size_t)-1 on a read error.
  size_t parallel_pread(unsigned char* dst, size_t n, int64_t pos);
  int fd_ = -1;
  std::string name_;
  int64_t size_ = 0;
  int64_t pos_ = 0;        // logical position
  int64_t buf_start_ = 0;  // file offset of buf_[0]
  size_t buf_len_ = 0;
  RawBuffer buf_;
};

// One file of an output set as written: its size and the XXH3-64 checksum
// of its bytes.
struct WrittenFile {
  std::string path;
  int64_t size = 0;
  uint64_t xxh3 = 0;
};

// The files written for one output set, with sizes and checksums computed
// from the buffers as they were written. Output files record themselves here
// when they close (OutFile with a ledger); the ledger is shared by every
// writer of the set and safe to use from several threads.
class OutputLedger {
 public:
  OutputLedger();
  ~OutputLedger();
  OutputLedger(const OutputLedger&) = delete;
  OutputLedger& operator=(const OutputLedger&) = delete;
  OutputLedger(OutputLedger&&) noexcept;
  OutputLedger& operator=(OutputLedger&&) noexcept;

  // Drops every record (a new output set begins).
  void clear();
  // A finished file. keep, when set, is the running state after its last
  // byte, kept so that a later append continues the checksum.
  void record(const std::string& path, int64_t size, uint64_t xxh3, const XXH3_state_s* keep);
  // Continues the checksum of path for an append: true when the ledger holds
  // its running state at exactly size bytes (the state is copied to state).
  bool resume(const std::string& path, int64_t size, XXH3_state_s* state) const;
  // A file written by other means (for example at offsets by several
  // writers at once): hashed whole from disk in one pass. False (after
  // "can not read %s.\n") when it cannot be read.
  bool record_from_disk(const std::string& path);
  // A file of which this process wrote a share (byte ranges at offsets, other
  // processes writing the rest): no checksum until every writer is done,
  // when the file is hashed from disk (record_from_disk).
  void record_share(const std::string& path);
  // The files noted by record_share, sorted by path.
  std::vector<std::string> shares() const;
  // A file that was removed or renamed.
  void forget(const std::string& path);
  void rename(const std::string& from, const std::string& to);
  // Every recorded file, sorted by path (the same list whatever order the
  // writers closed their files in).
  std::vector<WrittenFile> files() const;
  size_t size() const;

 private:
  // The running checksum of a file that may be appended to, at size bytes.
  struct State {
    int64_t size = 0;
    std::shared_ptr<XXH3_state_s> state;
  };
  mutable std::unique_ptr<std::mutex> mu_;
  // Every record in the order the files closed; a path written more than
  // once has several, of which files() takes the last. A list, not a map:
  // a set can hold millions of files, each recorded once.
  std::vector<WrittenFile> log_;
  std::unordered_map<std::string, State> states_;
  // Files written here in part only (few: the combined and packed files).
  std::vector<std::string> shares_;
};

// XXH3-64 of the whole file at path, read in large blocks; false after
// "can not read %s.\n" (or "can not open %s.\n") in the error log unless quiet.
bool xxh3_of_file(const std::string& path, uint64_t& hash, int64_t& size, bool quiet = false);
// The checksum as the manifest writes it: 16 lower-case hex digits.
std::string xxh3_hex(uint64_t h);

// A file opened for binary writing ("wb": truncate, "ab": append, "r+b": keep
// what the file holds and write from its start, or wherever seek puts the
// next byte; the file is created when missing). Writes are
// buffered; any failure of write or close logs "can not write %s (%s).\n"
// once, with the system's reason, and makes every later call, and close(),
// return false. A symbolic link, FIFO, device or socket at the name is never
// opened: "%s is a symbolic link: the run writes no output through a
// link.\n" or "%s is not a regular file.\n", and open returns false.
//
// With a ledger, every byte is hashed as it leaves the buffer and the file
// records its size and XXH3-64 checksum in the ledger when it closes well.
// An append continues the running checksum the ledger kept for the file;
// where it kept none (a file that was there before the run, or one opened
// "wb" without keep_for_append), the existing bytes are hashed from disk once
// at the open.
// A file opened "r+b" holds bytes of other writers too: it is noted in the
// ledger as a share (record_share), without a checksum.
class OutFile {
 public:
  OutFile() = default;
  explicit OutFile(OutputLedger* ledger) : ledger_(ledger) {}
  ~OutFile();
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  // mode is "wb", "ab" or "r+b"; on failure logs "can not open %s.\n" unless quiet.
  bool open(const std::string& path, const char* mode, bool quiet = false);
  // Writes what is buffered, then puts the next byte at offset pos. Several
  // processes write disjoint byte ranges of one file this way.
  bool seek(int64_t pos);
  // Sets the file's length to size (cutting or extending with zeros).
  bool truncate(int64_t size);
  // Flushes and closes; false when anything written to this file failed.
  bool close();
  // The file will be opened again to append to: the ledger keeps its
  // running checksum. Call before close().
  void keep_for_append() { keep_ = true; }
  // Bytes in the file so far (including what an append found there).
  int64_t bytes() const { return bytes_; }
  bool is_open() const { return fd_ >= 0; }
  bool ok() const { return !failed_; }
  const std::string& name() const { return name_; }

  bool write(const void* src, size_t n);
  template <class T>
  bool put(T v) {
    if constexpr (!lumo_io::host_is_little) v = lumo_io::byteswap_value(v);
    return write(&v, sizeof(T));
  }
  template <class T>
  bool put_array(const T* src, size_t count) {
    if constexpr (lumo_io::host_is_little) {
      return write(src, count * sizeof(T));
    } else {
      for (size_t i = 0; i < count; ++i)
        if (!put(src[i])) return false;
      return true;
    }
  }
  // printf-style text output through the same buffer.
  bool printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool puts(const std::string& s) { return write(s.data(), s.size()); }

 private:
  bool flush();
  void fail(int err);              // err: the errno of the failed call, 0 for none
  void refuse_name(bool link);     // a link or a non-regular file at the name
  void hash(const void* p, size_t n);
  bool start_hash(bool append);
  int fd_ = -1;
  std::string name_;
  bool failed_ = false;
  RawBuffer buf_;
  size_t len_ = 0;
  OutputLedger* ledger_ = nullptr;
  std::unique_ptr<XXH3_state_s, void (*)(XXH3_state_s*)> state_{nullptr, nullptr};
  bool keep_ = false;
  bool append_ = false;
  bool share_ = false;  // "r+b": a share of a file other writers write too
  int64_t bytes_ = 0;
};

// File helpers.
bool file_exists(const std::string& path);
int64_t file_size_of(const std::string& path);  // -1 when it cannot be stat'ed

}  // namespace lumo
