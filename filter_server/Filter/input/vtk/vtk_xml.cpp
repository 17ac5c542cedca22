// VTK XML files (.vtu, .pvtu, .pvd) through expat, and the decoding of data
// arrays of every encoding.
//
// Only the XML part of a file goes to the parser: a file with an
// AppendedData section is parsed up to the end of that element's start tag,
// and the appended bytes (raw binary, not XML) are then read by offset. The
// text of inline DataArray elements is tokenized by expat as character data
// but decoded from the mapped file itself, by the byte positions expat
// reports.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <expat.h>

#include "input/vtk/vtk_files.h"
#include "core/io/strfmt.h"
#include "core/parallel.h"

namespace lumo {

namespace vtk_in {

MappedFile::~MappedFile() {
  if (map_) ::munmap(map_, size_);
}

// Maps the file read-only, so later accesses go through data_ and size_ with no further reads. On
// failure why holds the message and nothing stays mapped by this call.
bool MappedFile::open(const std::string& path, std::string& why) {
  path_ = path;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the file type is checked only
  // afterwards, on the descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    why = strfmt("can not open %s.", path.c_str());
    return false;
  }
  struct stat st {};
  // Directories, pipes and devices are refused here: the mapping needs a plain file with a
  // meaningful st_size. Testing the open descriptor, not the path, means the file tested is the
  // file mapped.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    why = strfmt("%s is not a regular file.", path.c_str());
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file opens successfully without a mapping, and map_
  // stays null for the destructor.
  if (size_ > 0) {
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) {
      ::close(fd);
      why = strfmt("can not read %s (%s).", path.c_str(), std::strerror(errno));
      // size_ goes back to 0 so that it does not describe bytes that were never mapped.
      size_ = 0;
      return false;
    }
    // map_ is what the destructor unmaps, with size_ as the length, so size_ must not change while
    // a mapping is held. The mapping stays valid after the descriptor is closed.
    map_ = p;
    data_ = static_cast<const char*>(p);
    ::madvise(p, size_, MADV_WILLNEED);
  }
  ::close(fd);
  return true;
}

// Serves bytes already in memory through the same data_ and size_ as a mapped file. They are owned
// by held_, and map_ is not set, so the destructor has nothing to unmap for them. Meant for an
// object that has not mapped a file.
void MappedFile::assign(std::string path, std::string bytes) {
  path_ = std::move(path);
  held_ = std::move(bytes);
  data_ = held_.data();
  size_ = held_.size();
}

namespace {

// One element. Parent and children are indices into XmlDoc::nodes, not pointers, because that
// vector moves its elements as it grows. During the parse the positions count in the parser's
// stream; parse_pass turns them into file positions at the end.
struct XmlNode {
  std::string name;
  std::map<std::string, std::string> attr;
  std::vector<int> children;
  int parent = -1;
  int64_t content_begin = 0, content_end = 0;
  int64_t first_child_at = -1;  // where the first child element starts: the text before it is the content
  int64_t at = 0;                // where the start tag begins
  int64_t line = 0;
  bool skipped = false;          // the text was not given to the parser: content_begin/end are file positions
  // Returns the default for a missing attribute only; an attribute that is present but empty gives
  // the empty string.
  std::string attr_or(const char* k, const char* d = "") const {
    auto it = attr.find(k);
    return it == attr.end() ? d : it->second;
  }
  bool has(const char* k) const { return attr.count(k) != 0; }
};

// A long text of a DataArray element, kept from the parser: the parser sees
// the start tag followed at once by what comes after the text.
struct Skip {
  int64_t from = 0, to = 0;  // the text in the file
  // Filled in by parse_pass, once the lengths of the skipped texts before this one are known.
  int64_t at = 0;            // the position in the parser's stream where it would begin
};

// A stretch of the file given to the parser: the parser's positions
// [virt, virt + len) are the file's [real, real + len).
struct Segment {
  int64_t virt = 0, real = 0, len = 0;
};

// State of one parse, handed to the expat callbacks as user data. nodes is in document order, and
// stack holds the indices of the elements open at the moment, the innermost last.
struct XmlDoc {
  std::vector<Skip> skips;
  size_t next_skip = 0;
  std::vector<Segment> segments;
  std::vector<XmlNode> nodes;  // nodes[0] is the root element
  std::vector<int> stack;
  int appended = -1;           // the AppendedData element, when there is one
  int64_t appended_begin = 0;  // first byte after its start tag
  XML_Parser parser = nullptr;
  bool too_deep = false;
};

// Appends a node for the element and opens it on the stack. It also ties a skipped text to its
// element and stops the parser at AppendedData.
void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  XmlDoc& d = *static_cast<XmlDoc*>(ud);
  // Bounds the memory and depth a file can ask for: with 65 elements open the next one is refused,
  // as is any element once the table holds more than 4194304. too_deep tells parse_pass that this
  // stop is an error, unlike the stop at AppendedData.
  if (d.stack.size() > 64 || d.nodes.size() > (1u << 22)) {
    d.too_deep = true;
    XML_StopParser(d.parser, XML_FALSE);
    return;
  }
  XmlNode n;
  n.name = name;
  for (int i = 0; atts[i]; i += 2) n.attr[atts[i]] = atts[i + 1];
  n.parent = d.stack.empty() ? -1 : d.stack.back();
  n.at = XML_GetCurrentByteIndex(d.parser);
  // The byte count is the length of the start tag, so this is the position just after its '>'.
  n.content_begin = n.at + XML_GetCurrentByteCount(d.parser);
  n.content_end = n.content_begin;
  while (d.next_skip < d.skips.size() && d.skips[d.next_skip].at < n.content_begin) ++d.next_skip;
  // A skipped text belongs to the element whose start tag ends exactly where the text was taken
  // out. Entries that lie before this position matched no element and were passed over by the loop
  // above.
  if (d.next_skip < d.skips.size() && d.skips[d.next_skip].at == n.content_begin) {
    // From here the content span counts in file positions, while n.at still counts in the parser's
    // stream. The flag keeps on_end and the conversion in parse_pass from touching the span again.
    n.skipped = true;
    n.content_begin = d.skips[d.next_skip].from;
    n.content_end = d.skips[d.next_skip].to;
  }
  const int id = static_cast<int>(d.nodes.size());
  if (n.parent >= 0) {
    d.nodes[n.parent].children.push_back(id);
    // Only the first child sets this; on_end uses it to end the parent's text there.
    if (d.nodes[n.parent].first_child_at < 0) d.nodes[n.parent].first_child_at = XML_GetCurrentByteIndex(d.parser);
  }
  // This can reallocate nodes, so references into the vector must not be kept across it; the code
  // below goes through the index.
  d.nodes.push_back(std::move(n));
  d.stack.push_back(id);
  if (d.nodes[id].name == "AppendedData") {
    d.appended = id;
    d.appended_begin = d.nodes[id].content_begin;
    // What follows may be raw bytes that expat would reject. The stop makes XML_Parse return an
    // error status, which parse_pass recognizes as success by doc.appended being set.
    XML_StopParser(d.parser, XML_FALSE);
  }
}

// Closes the innermost open element and fixes where its text ends.
void XMLCALL on_end(void* ud, const XML_Char*) {
  XmlDoc& d = *static_cast<XmlDoc*>(ud);
  // expat may still call an end handler after XML_StopParser, for an empty-element tag, so an
  // empty stack is tolerated.
  if (d.stack.empty()) return;
  XmlNode& n = d.nodes[d.stack.back()];
  if (n.skipped) {
    d.stack.pop_back();
    return;
  }
  // An empty-element tag ends where it began.
  int64_t here = XML_GetCurrentByteIndex(d.parser);
  // With child elements, only the text before the first one counts as content. A DataArray that
  // carries an information element after its numbers thus keeps just the numbers.
  if (n.first_child_at >= 0) here = n.first_child_at;
  // The span is never negative: where the end position lies before the content, as with an
  // empty-element tag, the content becomes empty.
  n.content_end = here > n.content_begin ? here : n.content_begin;
  d.stack.pop_back();
}

// The long texts of DataArray elements before `len`: found by the start
// tags' names and their closing '>' (outside quoted attribute values), up
// to the next '<' (a text holds none). Texts shorter than 64 KiB stay in
// the stream.
std::vector<Skip> long_texts(const char* p, size_t len) {
  std::vector<Skip> out;
  size_t pos = 0;
  while (pos < len) {
    // A plain byte search, not a parse: it also hits a tag inside a comment. parse_xml copes with
    // that by parsing a second time without skips.
    const void* hit = memmem(p + pos, len - pos, "<DataArray", 10);
    if (!hit) break;
    size_t j = static_cast<size_t>(static_cast<const char*>(hit) - p) + 10;
    char quote = 0;
    while (j < len) {
      const char c = p[j];
      // Inside a quoted value only the same quote character ends it, so a '>' in an array's name
      // does not end the tag.
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++j;
    }
    // The tag is not closed before len, so no text can follow it.
    if (j >= len) break;
    pos = j + 1;
    // An empty-element tag has no text of its own; what follows belongs to its parent.
    if (p[j - 1] == '/') continue;
    const void* lt = std::memchr(p + pos, '<', len - pos);
    const size_t k = lt ? static_cast<size_t>(static_cast<const char*>(lt) - p) : len;
    // The range is [pos, k), from just after '>' to the next '<' or to len. A text of exactly
    // 65536 bytes is already skipped. The 0 is the stream position, which parse_pass sets.
    if (k - pos >= (size_t{64} << 10)) out.push_back({static_cast<int64_t>(pos), static_cast<int64_t>(k), 0});
    pos = k;
  }
  return out;
}

// Turns a position in the parser's stream into a file position. With the text [100, 70100)
// skipped, the segments start at stream positions 0 and 100 and at file positions 0 and 70100, so
// 40 stays 40 and 105 becomes 70105. Position 100 itself belongs to the later segment and gives
// 70100.
int64_t to_real(const XmlDoc& d, int64_t v) {
  // The last segment that starts at or before v.
  size_t lo = 0, hi = d.segments.size();
  // Invariant: segment lo starts at or before v, and segment hi, if there is one, starts after it.
  // The first segment starts at 0, so lo = 0 is a valid start.
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (d.segments[mid].virt <= v) lo = mid;
    else hi = mid;
  }
  if (d.segments.empty()) return v;
  return d.segments[lo].real + (v - d.segments[lo].virt);
}

// One parse of [0, len) of f, without the texts in skips.
bool parse_pass(const MappedFile& f, size_t len, bool has_appended, std::vector<Skip> skips, XmlDoc& doc,
                std::string& why) {
  // parse_xml may call this twice with the same doc, so whatever an earlier pass left is dropped
  // first.
  doc = XmlDoc();
  doc.skips = std::move(skips);
  XML_Parser p = XML_ParserCreate(nullptr);
  if (!p) {
    why = "can not create an XML parser.";
    return false;
  }
  doc.parser = p;
  XML_SetUserData(p, &doc);
  XML_SetElementHandler(p, on_start, on_end);
  // The stretches between the skipped texts, in order.
  std::vector<std::pair<int64_t, int64_t>> parts;
  int64_t from = 0, virt = 0;
  // The position where a text would begin is the sum of the kept stretches before it. With skips
  // [100, 70100) and [70200, 140300) the positions are 100 and 200. This needs the skips sorted
  // and without overlap, as long_texts delivers them.
  for (Skip& k : doc.skips) {
    parts.push_back({from, k.from});
    virt += k.from - from;
    k.at = virt;
    from = k.to;
  }
  parts.push_back({from, static_cast<int64_t>(len)});
  virt = 0;
  for (const auto& [a, b] : parts) {
    doc.segments.push_back({virt, a, b - a});
    virt += b - a;
  }
  bool ok = true;
  // XML_Parse takes its length as an int, so a stretch goes in pieces of at most 256 MiB.
  const int64_t piece = int64_t{1} << 28;
  for (size_t k = 0; k < parts.size() && ok; ++k) {
    // The second condition lets the last stretch through even when it is empty, because expat
    // needs a call marked as final to check that the document is complete.
    for (int64_t at = parts[k].first; at < parts[k].second || (at == parts[k].second && k + 1 == parts.size());) {
      const int64_t n = std::min(piece, parts[k].second - at);
      const bool last = k + 1 == parts.size() && at + n == parts[k].second;
      // With appended data the input ends right after a start tag, with its elements still open.
      // Marking it final would make expat report an unfinished document.
      const XML_Status st = XML_Parse(p, f.data() + at, static_cast<int>(n), last && !has_appended);
      if (st == XML_STATUS_ERROR) {
        // The stop requested by on_start at AppendedData arrives as an error status too; it ends
        // both loops with ok still true.
        if (doc.appended >= 0 && !doc.too_deep) {
          k = parts.size();
          break;  // stopped at the appended data
        }
        if (doc.too_deep) {
          why = strfmt("%s: the XML nests too deep or holds too many elements.", f.path().c_str());
        } else {
          // The error position counts in the parser's stream, so it is converted before the line
          // ends are counted; otherwise the skipped texts would be missing from the line number.
          const int64_t real = to_real(doc, XML_GetCurrentByteIndex(p));
          const int64_t line = 1 + std::count(f.data(), f.data() + std::min<int64_t>(real, f.size()), '\n');
          why = strfmt("%s: line %lld: malformed XML (%s).", f.path().c_str(), static_cast<long long>(line),
                       XML_ErrorString(XML_GetErrorCode(p)));
        }
        ok = false;
        break;
      }
      at += n;
      if (last) break;
    }
  }
  // The tag was found by a byte search, yet the parser met no such element, for example because
  // the tag stands in a comment. The parse was never marked final, so the document can not be
  // taken as complete.
  if (ok && has_appended && doc.appended < 0) {
    why = strfmt("%s: malformed XML before the appended data.", f.path().c_str());
    ok = false;
  }
  XML_ParserFree(p);
  doc.parser = nullptr;
  if (ok && doc.nodes.empty()) {
    why = strfmt("%s: no XML element.", f.path().c_str());
    ok = false;
  }
  if (!ok) return false;
  // Parser positions to file positions, and the lines of the elements: the
  // line ends of the file counted in pieces of 1 MiB on many threads.
  const int64_t chunk = int64_t{1} << 20;
  // One more than the whole chunks, so a position equal to len has a chunk as well. For a length
  // that is an exact multiple of 1 MiB the last chunk is empty and counts 0.
  const int64_t nchunks = static_cast<int64_t>(len) / chunk + 1;
  std::vector<int64_t> before(static_cast<size_t>(nchunks) + 1, 0);
  parallel_ranges(nchunks, 1, [&](int64_t x, int64_t y) {
    for (int64_t c = x; c < y; ++c) {
      const int64_t e = std::min<int64_t>(static_cast<int64_t>(len), (c + 1) * chunk);
      // Each chunk writes only its own slot, one place up, so the threads share no counter.
      before[static_cast<size_t>(c) + 1] = c * chunk < e ? std::count(f.data() + c * chunk, f.data() + e, '\n') : 0;
    }
  });
  // After this running sum before[c] is the number of line ends ahead of chunk c. It has to come
  // after the parallel part, since each slot needs the one before it.
  for (int64_t c = 0; c < nchunks; ++c) before[static_cast<size_t>(c) + 1] += before[static_cast<size_t>(c)];
  // Counts only within the chunk that holds the position. An element at 1.5 MiB takes before[1]
  // and counts the half MiB from 1 MiB on, instead of scanning the file from its start for each
  // element.
  auto line_of = [&](int64_t at) {
    const int64_t c = std::min(at / chunk, nchunks - 1);
    return 1 + before[static_cast<size_t>(c)] + std::count(f.data() + c * chunk, f.data() + at, '\n');
  };
  for (XmlNode& n : doc.nodes) {
    const int64_t at = std::min<int64_t>(to_real(doc, n.at), static_cast<int64_t>(len));
    n.line = line_of(at);
    n.at = at;
    // A skipped element's span was set from the Skip in file positions; converting it again would
    // move it.
    if (!n.skipped) {
      n.content_begin = to_real(doc, n.content_begin);
      n.content_end = to_real(doc, n.content_end);
    }
  }
  // on_start stored the position in the parser's stream; it is taken again from the node, which
  // now holds the file position.
  if (doc.appended >= 0) doc.appended_begin = doc.nodes[doc.appended].content_begin;
  return true;
}

// Parses the XML part of f into doc; false with a message. The part is the
// whole file, or the file up to the end of the AppendedData start tag; the
// long texts of DataArray elements are kept from the parser (they are
// decoded from the file), unless the document parses only with them (a
// comment that holds a DataArray tag).
bool parse_xml(const MappedFile& f, XmlDoc& doc, std::string& why) {
  size_t len = f.size();
  bool has_appended = false;
  // Looks for the tag in the raw bytes, since the parser must not be given anything beyond it.
  if (const void* a = memmem(f.data(), f.size(), "<AppendedData", 13)) {
    const size_t at = static_cast<const char*>(a) - f.data();
    const void* gt = std::memchr(f.data() + at, '>', f.size() - at);
    if (gt) {
      // One past the '>', so the parser sees the whole start tag and its attributes, such as
      // encoding.
      len = static_cast<const char*>(gt) - f.data() + 1;
      has_appended = true;
    }
  }
  std::vector<Skip> skips = long_texts(f.data(), len);
  // skips is passed as a copy because it is still needed below to tell whether a second pass makes
  // sense.
  if (parse_pass(f, len, has_appended, skips, doc, why)) return true;
  if (skips.empty()) return false;
  // A document that is really malformed fails here again, and why then holds the message of this
  // pass.
  return parse_pass(f, len, has_appended, {}, doc, why);
}

// Looks at direct children only and returns the first match. A negative parent gives -1, so the
// result of one lookup can be passed on unchecked.
int child(const XmlDoc& d, int parent, const char* name) {
  if (parent < 0) return -1;
  for (int c : d.nodes[parent].children)
    if (d.nodes[c].name == name) return c;
  return -1;
}

// The element NAME under the root of f, or -1 with the line that says it is
// missing.
int required_child(const MappedFile& f, const XmlDoc& d, const char* name, std::string& why) {
  const int c = child(d, 0, name);
  if (c < 0) why = strfmt("%s: no <%s> element.", f.path().c_str(), name);
  return c;
}

// The root of f is a VTKFile of the given type; else the line that says f
// is not such a file (what: "a PUnstructuredGrid", "a VTK Collection").
bool vtk_file_of_type(const MappedFile& f, const XmlDoc& d, const char* type, const char* what, std::string& why) {
  if (d.nodes[0].name == "VTKFile" && d.nodes[0].attr_or("type") == type) return true;
  why = strfmt("%s: not %s file.", f.path().c_str(), what);
  return false;
}

// Reads a count or offset that must fill the whole string. "12" gives 12; "1e6", "12 ", "-3", the
// empty string and a number beyond int64 are refused, and v is then left as it was.
bool whole_number(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow only through errno and does not clear it, so an older error must not
  // be left standing here.
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || !end || *end != '\0' || x < 0) return false;
  v = x;
  return true;
}

}  // namespace

// Tells the kind of a file from its first 4096 bytes without parsing it: "legacy", the value of
// the type attribute, or an empty string when neither is found.
std::string vtk_file_type(const MappedFile& f) {
  const size_t n = f.size() < 4096 ? f.size() : 4096;
  const std::string head(f.data(), n);
  if (head.rfind("# vtk DataFile", 0) == 0) return "legacy";
  const size_t v = head.find("<VTKFile");
  if (v == std::string::npos) return "";
  const size_t t = head.find("type=", v);
  if (t == std::string::npos || t + 6 > head.size()) return "";
  // "type=" is 5 characters long, so the quote stands at t + 5 and the value starts at t + 6. The
  // value runs to the next quote of the same kind, single or double.
  const char q = head[t + 5];
  const size_t e = head.find(q, t + 6);
  if (e == std::string::npos) return "";
  return head.substr(t + 6, e - t - 6);
}

namespace {

// One DataArray element as an ArrayRef.
bool array_of(const XmlDoc& d, int id, const MappedFile& f, bool big_endian, Compressor comp, int hbytes,
              int64_t ntuples, ArrayRef& a, std::string& why) {
  const XmlNode& n = d.nodes[id];
  a.file = &f;
  a.name = n.attr_or("Name");
  a.where = strfmt("%s: line %lld: DataArray \"%s\"", f.path().c_str(), static_cast<long long>(n.line), a.name.c_str());
  const std::string type = n.attr_or("type");
  a.type = scalar_from_xml(type);
  if (a.type == Scalar::none) {
    if (type == "String" || type == "Bit") {
      // These types are valid VTK but hold no numbers. The array is accepted with nothing more
      // filled in, and arrays_of leaves it out instead of failing the file.
      a.numeric = false;
      return true;
    }
    why = strfmt("%s has the type \"%s\", which is no VTK number type.", a.where.c_str(), type.c_str());
    return false;
  }
  a.ncomp = 1;
  if (n.has("NumberOfComponents") && (!whole_number(n.attr_or("NumberOfComponents"), a.ncomp) || a.ncomp < 1 ||
                                      a.ncomp > 1024)) {
    why = strfmt("%s: NumberOfComponents \"%s\" is not a count from 1 to 1024.", a.where.c_str(),
                 n.attr_or("NumberOfComponents").c_str());
    return false;
  }
  a.ntuples = ntuples;
  // The attribute is optional, but where it is given it must agree with the count the caller
  // derived from the piece.
  if (n.has("NumberOfTuples")) {
    int64_t t = 0;
    if (!whole_number(n.attr_or("NumberOfTuples"), t) || t != ntuples) {
      why = strfmt("%s: NumberOfTuples \"%s\" is not the %lld the piece has.", a.where.c_str(),
                   n.attr_or("NumberOfTuples").c_str(), static_cast<long long>(ntuples));
      return false;
    }
  }
  // Leaves room for 8 bytes per value in an int64. For 2000000000000000 tuples the limit is 576
  // components, so 1024 are refused. Dividing instead of multiplying keeps the test itself from
  // overflowing, and zero tuples are excluded as a divisor.
  if (a.ntuples > 0 && a.ncomp > INT64_MAX / 8 / a.ntuples) {
    why = strfmt("%s: %lld tuples of %lld components overflow.", a.where.c_str(), static_cast<long long>(a.ntuples),
                 static_cast<long long>(a.ncomp));
    return false;
  }
  a.big_endian = big_endian;
  a.compressor = comp;
  a.header_bytes = hbytes;
  const std::string format = n.attr_or("format");
  if (format == "ascii") {
    a.enc = Encoding::ascii;
    // The file's compressor applies to its binary arrays only; numbers written as text are not
    // compressed.
    a.compressor = Compressor::none;
    a.begin = n.content_begin;
    a.end = n.content_end;
  } else if (format == "binary") {
    a.enc = Encoding::base64;
    a.begin = n.content_begin;
    a.end = n.content_end;
  } else if (format == "appended") {
    if (d.appended < 0) {
      why = strfmt("%s is appended, but the file has no AppendedData section.", a.where.c_str());
      return false;
    }
    int64_t off = 0;
    if (!whole_number(n.attr_or("offset"), off)) {
      why = strfmt("%s: offset \"%s\" is not a byte offset.", a.where.c_str(), n.attr_or("offset").c_str());
      return false;
    }
    // The appended data starts after the '_' that follows the start tag.
    int64_t p = d.appended_begin;
    while (p < static_cast<int64_t>(f.size()) && (f.data()[p] == ' ' || f.data()[p] == '\n' || f.data()[p] == '\r' ||
                                                 f.data()[p] == '\t'))
      ++p;
    if (p >= static_cast<int64_t>(f.size()) || f.data()[p] != '_') {
      why = strfmt("%s: the AppendedData section does not start with '_'.", f.path().c_str());
      return false;
    }
    // Offsets count from the byte after the '_'.
    ++p;
    const std::string enc = d.nodes[d.appended].attr_or("encoding", "raw");
    a.enc = enc == "base64" ? Encoding::base64 : Encoding::raw;
    if (enc != "raw" && enc != "base64") {
      why = strfmt("%s: AppendedData encoding \"%s\" is neither raw nor base64.", f.path().c_str(), enc.c_str());
      return false;
    }
    // Compared by subtraction, since p + off could overflow for a huge offset.
    if (off > static_cast<int64_t>(f.size()) - p) {
      why = strfmt("%s: offset %lld lies beyond the end of the file (the appended data holds %lld bytes).",
                   a.where.c_str(), static_cast<long long>(off), static_cast<long long>(f.size() - p));
      return false;
    }
    a.begin = p + off;
    // The XML does not say how long an appended array is; only the header in front of its data
    // does. The span therefore runs to the end of the file, and decode_array relies on exactly
    // this end to tell appended base64 from inline text.
    a.end = static_cast<int64_t>(f.size());
  } else {
    why = strfmt("%s: format \"%s\" is not ascii, binary or appended.", a.where.c_str(), format.c_str());
    return false;
  }
  return true;
}

bool arrays_of(const XmlDoc& d, int parent, const MappedFile& f, bool be, Compressor c, int hb, int64_t nt,
               std::vector<ArrayRef>& out, std::string& why) {
  // PointData and CellData are optional, so a missing parent gives an empty list and no error.
  if (parent < 0) return true;
  for (int k : d.nodes[parent].children) {
    if (d.nodes[k].name != "DataArray") continue;
    ArrayRef a;
    if (!array_of(d, k, f, be, c, hb, nt, a, why)) return false;
    if (a.numeric) out.push_back(std::move(a));
  }
  return true;
}

}  // namespace

// Reads one .vtu and adds its pieces to ds. The file-wide settings (byte order, header width,
// compressor) are checked first because each ArrayRef gets a copy of them. When it fails, ds may
// already hold the file and some of its pieces.
bool parse_vtu(const std::shared_ptr<MappedFile>& fp, DataSet& ds, std::string& why) {
  const MappedFile& f = *fp;
  XmlDoc d;
  if (!parse_xml(f, d, why)) return false;
  const XmlNode& root = d.nodes[0];
  if (root.name != "VTKFile") {
    why = strfmt("%s: the root element is <%s>, not <VTKFile>.", f.path().c_str(), root.name.c_str());
    return false;
  }
  const std::string type = root.attr_or("type");
  if (type != "UnstructuredGrid") {
    why = strfmt("%s: a VTK %s data set is not an unstructured grid; only UnstructuredGrid files are converted.",
                 f.path().c_str(), type.c_str());
    return false;
  }
  const std::string bo = root.attr_or("byte_order", "LittleEndian");
  if (bo != "LittleEndian" && bo != "BigEndian") {
    why = strfmt("%s: byte_order \"%s\" is neither LittleEndian nor BigEndian.", f.path().c_str(), bo.c_str());
    return false;
  }
  const bool be = bo == "BigEndian";
  const std::string ht = root.attr_or("header_type", "UInt32");
  if (ht != "UInt32" && ht != "UInt64") {
    why = strfmt("%s: header_type \"%s\" is neither UInt32 nor UInt64.", f.path().c_str(), ht.c_str());
    return false;
  }
  // The width in bytes of the integers in front of binary data: byte counts, and the block tables
  // of compressed arrays.
  const int hb = ht == "UInt64" ? 8 : 4;
  Compressor comp = Compressor::none;
  const std::string cs = root.attr_or("compressor");
  if (cs == "vtkZLibDataCompressor") comp = Compressor::zlib;
  else if (cs == "vtkLZ4DataCompressor") comp = Compressor::lz4;
  else if (cs == "vtkLZMADataCompressor") comp = Compressor::lzma;
  else if (!cs.empty()) {
    why = strfmt("%s: compressor \"%s\" is not zlib, LZ4 or LZMA.", f.path().c_str(), cs.c_str());
    return false;
  }
  const int grid = required_child(f, d, "UnstructuredGrid", why);
  if (grid < 0) return false;
  // The ArrayRefs made below point to this file, so the data set shares its ownership and keeps
  // the bytes mapped as long as it lives.
  ds.files.push_back(fp);
  ds.kind = "vtu";
  ds.header_type = ht;
  ds.version = root.attr_or("version");
  if (comp == Compressor::zlib) ds.compressor = "zlib";
  if (comp == Compressor::lz4) ds.compressor = "lz4";
  if (comp == Compressor::lzma) ds.compressor = "lzma";
  std::string enc;
  for (int pc : d.nodes[grid].children) {
    const XmlNode& pn = d.nodes[pc];
    if (pn.name != "Piece") continue;
    Piece p;
    p.file = f.path();
    if (!whole_number(pn.attr_or("NumberOfPoints"), p.npoints) || !whole_number(pn.attr_or("NumberOfCells"), p.ncells)) {
      why = strfmt("%s: line %lld: the Piece's NumberOfPoints \"%s\" or NumberOfCells \"%s\" is not a count.",
                   f.path().c_str(), static_cast<long long>(pn.line), pn.attr_or("NumberOfPoints").c_str(),
                   pn.attr_or("NumberOfCells").c_str());
      return false;
    }
    const int pts = child(d, pc, "Points");
    const int cells = child(d, pc, "Cells");
    std::vector<ArrayRef> pa, ca;
    if (!arrays_of(d, pts, f, be, comp, hb, p.npoints, pa, why)) return false;
    // A piece without points may leave the array out; one with points can not do without its
    // coordinates.
    if (p.npoints > 0 && pa.empty()) {
      why = strfmt("%s: line %lld: the Piece has no Points array.", f.path().c_str(), static_cast<long long>(pn.line));
      return false;
    }
    // The first numeric array under Points holds the coordinates; further ones are not used.
    if (!pa.empty()) p.points = pa[0];
    if (cells < 0 && p.ncells > 0) {
      why = strfmt("%s: line %lld: the Piece has no Cells.", f.path().c_str(), static_cast<long long>(pn.line));
      return false;
    }
    if (cells >= 0) {
      for (int k : d.nodes[cells].children) {
        if (d.nodes[k].name != "DataArray") continue;
        const std::string nm = d.nodes[k].attr_or("Name");
        ArrayRef a;
        // The connectivity's tuple count is the offsets' last entry: known
        // only once the offsets are read.
        const int64_t nt = nm == "connectivity" ? -1 : p.ncells;
        if (nm == "connectivity" || nm == "offsets" || nm == "types") {
          // The unknown tuple count of the connectivity is passed as 0 to get through the size
          // checks; the next line marks it as unknown with -1.
          if (!array_of(d, k, f, be, comp, hb, nt < 0 ? 0 : nt, a, why)) return false;
          if (nm == "connectivity") a.ntuples = -1;
          if (nm == "connectivity") p.connectivity = a;
          if (nm == "offsets") p.offsets = a;
          if (nm == "types") p.types = a;
        } else if (nm == "faces" || nm == "faceoffsets") {
          // Polyhedra: refused where their cells are met.
        }
      }
      // An array that was absent, or present with a type that holds no numbers, still has the type
      // none here. A piece with zero cells may lack all three.
      if (p.ncells > 0 && (p.connectivity.type == Scalar::none || p.offsets.type == Scalar::none ||
                           p.types.type == Scalar::none)) {
        why = strfmt("%s: line %lld: the Cells need the arrays connectivity, offsets and types.", f.path().c_str(),
                     static_cast<long long>(d.nodes[cells].line));
        return false;
      }
    }
    if (!arrays_of(d, child(d, pc, "PointData"), f, be, comp, hb, p.npoints, p.point_data, why)) return false;
    if (!arrays_of(d, child(d, pc, "CellData"), f, be, comp, hb, p.ncells, p.cell_data, why)) return false;
    // The encoding label is drawn from the geometry arrays only, not from the point and cell data.
    // Absent arrays are passed over, and two different encodings give "mixed", which then stays
    // for the rest of the file.
    for (const ArrayRef* a : {&p.points, &p.connectivity, &p.offsets, &p.types}) {
      if (a->type == Scalar::none) continue;
      // Inline and appended base64 share one Encoding value, so the position decides: data at or
      // after the AppendedData start is appended.
      const char* e = a->enc == Encoding::ascii ? "ascii" : a->enc == Encoding::raw ? "appended-raw"
                      : (a->begin >= d.appended_begin && d.appended >= 0) ? "appended-base64" : "binary";
      if (enc.empty()) enc = e;
      else if (enc != e) enc = "mixed";
    }
    ds.pieces.push_back(std::move(p));
  }
  ds.encoding = enc.empty() ? "ascii" : enc;
  if (ds.pieces.empty()) {
    why = strfmt("%s: the UnstructuredGrid has no Piece.", f.path().c_str());
    return false;
  }
  return true;
}

// Collects the Source names of the pieces in document order, exactly as written; they are not
// joined with the directory of f here. On failure the list may be partly filled.
bool parse_pvtu(const MappedFile& f, std::vector<std::string>& pieces, std::string& why) {
  XmlDoc d;
  if (!parse_xml(f, d, why)) return false;
  if (!vtk_file_of_type(f, d, "PUnstructuredGrid", "a PUnstructuredGrid", why)) return false;
  const int g = required_child(f, d, "PUnstructuredGrid", why);
  if (g < 0) return false;
  for (int k : d.nodes[g].children)
    if (d.nodes[k].name == "Piece") {
      const std::string s = d.nodes[k].attr_or("Source");
      if (s.empty()) {
        why = strfmt("%s: line %lld: a Piece without Source.", f.path().c_str(), static_cast<long long>(d.nodes[k].line));
        return false;
      }
      pieces.push_back(s);
    }
  if (pieces.empty()) {
    why = strfmt("%s: the PUnstructuredGrid names no piece.", f.path().c_str());
    return false;
  }
  return true;
}

// Groups the DataSet entries into steps. Entries a and b at timestep "0" and c at "1" give two
// steps, the first with files a and b, the second with c.
bool parse_pvd(const MappedFile& f, std::vector<CollectionEntry>& steps, std::string& why) {
  XmlDoc d;
  if (!parse_xml(f, d, why)) return false;
  if (!vtk_file_of_type(f, d, "Collection", "a VTK Collection", why)) return false;
  const int c = required_child(f, d, "Collection", why);
  if (c < 0) return false;
  // Data sets of the same timestep are the parts of one step, in the order
  // listed; steps are numbered 0, 1, ... in the order of their first part.
  std::map<std::string, size_t> index;
  for (int k : d.nodes[c].children) {
    const XmlNode& n = d.nodes[k];
    if (n.name != "DataSet") continue;
    const std::string file = n.attr_or("file");
    if (file.empty()) {
      why = strfmt("%s: line %lld: a DataSet without file.", f.path().c_str(), static_cast<long long>(n.line));
      return false;
    }
    // Steps are matched by the text, not the number, so "0.1" and "0.10" are two steps. Entries
    // without a timestep share the empty text and so form one step.
    const std::string ts = n.attr_or("timestep", "");
    auto it = index.find(ts);
    if (it == index.end()) {
      // Recorded before the push, so the size is the index the new step is about to get.
      index[ts] = steps.size();
      steps.push_back({ts, {file}});
    } else {
      steps[it->second].files.push_back(file);
    }
  }
  if (steps.empty()) {
    why = strfmt("%s: the Collection names no data set.", f.path().c_str());
    return false;
  }
  return true;
}

namespace {

// Last step of the binary paths: brings big-endian values into the little-endian order the rest of
// the code works in, in place. Text needs no such step, since it is parsed into values.
bool finish_native(const ArrayRef& a, Bytes& out) {
  if (a.big_endian) swap_bytes(out.data(), scalar_size(a.type), a.count());
  return true;
}

// Inline text is read straight from the file, where expat has replaced nothing. An entity, a
// comment or a CDATA section would still be there as written, so such text is refused instead of
// misread.
bool text_has_reference(const char* s, size_t n) { return std::memchr(s, '&', n) != nullptr || std::memchr(s, '<', n) != nullptr; }

}  // namespace

// Decodes the array into out, whatever its encoding. A binary result must come to exactly the byte
// count that type, components and tuples call for; a header that says otherwise is an error, not a
// shorter array. On failure the contents of out are not to be used.
bool decode_array(const ArrayRef& a, Bytes& out, std::string& why) {
  const MappedFile& f = *a.file;
  const int sz = scalar_size(a.type);
  const int64_t count = a.count();
  // Stops before the count is turned into an unsigned size, where a negative one would become
  // huge. The connectivity in particular needs its real tuple count set before it is decoded.
  if (count < 0 || sz == 0) {
    why = strfmt("%s has no size.", a.where.c_str());
    return false;
  }
  const uint64_t want = static_cast<uint64_t>(count) * sz;
  // From here on text and len describe bytes that exist in the file, so the branches below need to
  // check only against len.
  if (a.begin < 0 || a.end < a.begin || a.end > static_cast<int64_t>(f.size())) {
    why = strfmt("%s lies outside the file.", a.where.c_str());
    return false;
  }
  const char* text = f.data() + a.begin;
  const size_t len = static_cast<size_t>(a.end - a.begin);
  std::string sub;
  switch (a.enc) {
    case Encoding::ascii:
    case Encoding::legacy_binary:
      // Legacy binary has no header: the values start at once, and bytes after the wanted ones are
      // ignored.
      if (a.enc == Encoding::legacy_binary) {
        if (want > len) {
          why = strfmt("%s needs %llu bytes, %llu remain in the file.", a.where.c_str(),
                       static_cast<unsigned long long>(want), static_cast<unsigned long long>(len));
          return false;
        }
        // The size comes from the file, so a failed allocation is reported as an error of this
        // array instead of ending the run.
        try {
          out.resize(want);
        } catch (...) {
          why = strfmt("%s: no memory for %llu bytes.", a.where.c_str(), static_cast<unsigned long long>(want));
          return false;
        }
        std::memcpy(out.data(), text, want);
        return finish_native(a, out);
      }
      if (text_has_reference(text, len)) {
        why = strfmt("%s holds markup or a character reference, not only numbers.", a.where.c_str());
        return false;
      }
      if (!parse_ascii(text, len, a.type, count, out, sub)) {
        why = strfmt("%s: %s %s.", a.where.c_str(), sub.c_str(), scalar_name(a.type));
        return false;
      }
      return true;
    case Encoding::raw: {
      const auto* p = reinterpret_cast<const unsigned char*>(text);
      const int hb = a.header_bytes;
      // An uncompressed array is one header integer with the byte count, followed by the data.
      if (a.compressor == Compressor::none) {
        if (len < size_t(hb)) {
          why = strfmt("%s: the appended data ends inside the array's header.", a.where.c_str());
          return false;
        }
        const uint64_t n = read_uint(p, hb, a.big_endian);
        if (n != want) {
          why = strfmt("%s: its header says %llu bytes, the array needs %llu.", a.where.c_str(),
                       static_cast<unsigned long long>(n), static_cast<unsigned long long>(want));
          return false;
        }
        // The subtraction can not wrap, because len was found to be at least hb above.
        if (want > len - hb) {
          why = strfmt("%s needs %llu bytes, %llu remain in the file: the appended data is cut short.", a.where.c_str(),
                       static_cast<unsigned long long>(want), static_cast<unsigned long long>(len - hb));
          return false;
        }
        try {
          out.resize(want);
        } catch (...) {
          why = strfmt("%s: no memory for %llu bytes.", a.where.c_str(), static_cast<unsigned long long>(want));
          return false;
        }
        // Large arrays are copied in parts of 1 MiB on many threads, which also spreads the
        // reading of the mapped pages. For 2.5 MiB there are 3 parts, the last cut to want by the
        // min. The parts do not overlap, so no locking is needed.
        if (want >= (1u << 20)) {
          const int64_t parts = static_cast<int64_t>((want + (1u << 20) - 1) >> 20);
          parallel_ranges(parts, 1, [&](int64_t x, int64_t y) {
            const uint64_t b = uint64_t(x) << 20, e = std::min<uint64_t>(want, uint64_t(y) << 20);
            std::memcpy(out.data() + b, p + hb + b, e - b);
          });
        } else if (want > 0) {
          std::memcpy(out.data(), p + hb, want);
        }
        return finish_native(a, out);
      }
      BlockHeader h;
      size_t hl = 0;
      // The block header comes first and sets hl to its own length; the compressed blocks follow
      // at p + hl. Both calls put their reason in sub.
      if (!read_block_header(p, len, hb, a.big_endian, h, hl, sub) ||
          !uncompress_blocks(a.compressor, h, p + hl, len - hl, want, out, sub)) {
        why = strfmt("%s: %s.", a.where.c_str(), sub.c_str());
        return false;
      }
      return finish_native(a, out);
    }
    case Encoding::base64: {
      // An inline array is its element's text; an appended one starts at
      // its offset and takes as many characters as its header says. The
      // header is encoded on its own (VTK) or with the data in one stream
      // (meshio's uncompressed arrays): both are read.
      const bool inline_text = a.end != static_cast<int64_t>(f.size());
      if (inline_text && text_has_reference(text, len)) {
        why = strfmt("%s holds markup or a character reference, not base64 text.", a.where.c_str());
        return false;
      }
      size_t s0 = 0;
      while (s0 < len && (text[s0] == ' ' || text[s0] == '\n' || text[s0] == '\r' || text[s0] == '\t')) ++s0;
      const char* t = text + s0;
      size_t tl = len - s0;
      // Only an inline text can be trimmed at its end. Behind an appended array come other arrays
      // and the closing tags, which its header's byte count leaves out.
      if (inline_text)
        while (tl > 0 && (t[tl - 1] == ' ' || t[tl - 1] == '\n' || t[tl - 1] == '\r' || t[tl - 1] == '\t')) --tl;
      const int hb = a.header_bytes;
      const bool compressed = a.compressor != Compressor::none;
      Bytes head, body;
      // The first header integers: one, or three for a compressed array.
      const size_t first = compressed ? size_t(3 * hb) : size_t(hb);
      // Base64 turns each 3 bytes, or a rest of them, into 4 characters: 4 bytes take 8, 8 take
      // 12, 12 take 16 and 24 take 32.
      const size_t first_chars = (first + 2) / 3 * 4;
      if (tl < first_chars || !base64_decode(t, first_chars, head, false, nullptr) || head.size() < first) {
        why = strfmt("%s: the base64 text ends inside the array's header, or is not base64.", a.where.c_str());
        return false;
      }
      size_t header_len = first;
      if (compressed) {
        const uint64_t nblocks = read_uint(head.data(), hb, a.big_endian);
        // Each block needs one header integer, so the text limits their number: 400 characters
        // hold 300 bytes, at most 75 integers of 4 bytes. Testing this first also keeps the header
        // length below from overflowing.
        if (nblocks > tl / 4 * 3 / size_t(hb)) {
          why = strfmt("%s: the block header names %llu blocks, more than the text can describe.", a.where.c_str(),
                       static_cast<unsigned long long>(nblocks));
          return false;
        }
        // Three fixed integers and one size per block: 2 blocks with 4-byte integers make 20
        // bytes, which take 28 characters.
        header_len = size_t(3 + nblocks) * hb;
      }
      const size_t hchars = (header_len + 2) / 3 * 4;
      if (tl < hchars) {
        why = strfmt("%s: the base64 text ends inside the array's header.", a.where.c_str());
        return false;
      }
      // A header encoded on its own ends in '=' when its length is no multiple of 3. When it is a
      // multiple, the characters are the same in both layouts, so the one-stream path reads
      // either.
      const bool separate = header_len % 3 != 0 && std::memchr(t + hchars - 2, '=', 2) != nullptr;
      // Decodes again from the start, now over the whole header and not just its first integers.
      if (!base64_decode(t, hchars, head, false, nullptr) || head.size() < header_len) {
        why = strfmt("%s: the array's header is not base64.", a.where.c_str());
        return false;
      }
      // The bytes that follow the header: the data, or the compressed blocks.
      uint64_t payload = 0;
      BlockHeader h;
      size_t hl = 0;
      if (compressed) {
        if (!read_block_header(head.data(), header_len, hb, a.big_endian, h, hl, sub)) {
          why = strfmt("%s: %s.", a.where.c_str(), sub.c_str());
          return false;
        }
        for (uint64_t c : h.csize) {
          // Each size is held against the text before it is added, so one absurd value can not
          // distort the sum.
          if (c > tl) {
            why = strfmt("%s: a block of %llu bytes is longer than the text.", a.where.c_str(), static_cast<unsigned long long>(c));
            return false;
          }
          payload += c;
        }
      } else {
        payload = read_uint(head.data(), hb, a.big_endian);
        if (payload != want) {
          why = strfmt("%s: its header says %llu bytes, the array needs %llu.", a.where.c_str(),
                       static_cast<unsigned long long>(payload), static_cast<unsigned long long>(want));
          return false;
        }
      }
      // Base64 takes more characters than it has bytes, so a payload larger than the text can not
      // fit. This also keeps the length arithmetic below within range; the exact test follows with
      // chars.
      if (payload > tl) {
        why = strfmt("%s needs %llu bytes, the base64 text can hold %llu: it is cut short.", a.where.c_str(),
                     static_cast<unsigned long long>(payload), static_cast<unsigned long long>(tl / 4 * 3));
        return false;
      }
      const unsigned char* data = nullptr;
      const size_t from = separate ? hchars : 0;
      // With a separate header the data starts a new base64 stream at hchars. In one stream,
      // header and data must be decoded together from the start, since a group of 4 characters may
      // span both. A 4-byte header and 8 data bytes take 8 + 12 characters apart, but 16 together.
      const uint64_t bytes = separate ? payload : header_len + payload;
      const size_t chars = static_cast<size_t>((bytes + 2) / 3 * 4);
      if (chars > tl - from) {
        why = strfmt("%s needs %llu base64 characters, %llu are there: the data is cut short.", a.where.c_str(),
                     static_cast<unsigned long long>(chars), static_cast<unsigned long long>(tl - from));
        return false;
      }
      if (!base64_decode(t + from, chars, body, false, nullptr) || body.size() < bytes) {
        why = strfmt("%s: the text is not base64.", a.where.c_str());
        return false;
      }
      // In the one-stream case the decoded bytes begin with the header, which is stepped over.
      data = body.data() + (separate ? 0 : header_len);
      if (!compressed) {
        // payload was found equal to want above, and body holds at least that many bytes after the
        // header.
        out.assign(data, data + want);
        return finish_native(a, out);
      }
      if (!uncompress_blocks(a.compressor, h, data, static_cast<size_t>(payload), want, out, sub)) {
        why = strfmt("%s: %s.", a.where.c_str(), sub.c_str());
        return false;
      }
      return finish_native(a, out);
    }
  }
  return false;
}

// Gives access to an array without copying where the file already holds its plain values;
// otherwise it is decoded into v.held. In the first case v.data points into the file, so the file
// must outlive the view, and the address may have any alignment.
bool view_array(const ArrayRef& a, ArrayView& v, std::string& why) {
  const MappedFile& f = *a.file;
  const int sz = scalar_size(a.type);
  const int64_t count = a.count();
  // Raw big-endian data is excluded because its header and values need the swap that decode_array
  // does. Compressed, base64 and ascii arrays have no usable bytes in the file.
  const bool in_file = a.compressor == Compressor::none &&
                       (a.enc == Encoding::legacy_binary || (a.enc == Encoding::raw && !a.big_endian));
  // A bad count or span goes to decode_array as well, which makes the same checks and writes the
  // message.
  if (!in_file || count < 0 || sz == 0 || a.begin < 0 || a.end < a.begin || a.end > static_cast<int64_t>(f.size())) {
    if (!decode_array(a, v.held, why)) return false;
    v.data = v.held.data();
    // decode_array has already put the values in native order, so swapping again would spoil them.
    v.swap = false;
    return true;
  }
  const uint64_t want = static_cast<uint64_t>(count) * sz;
  const auto* p = reinterpret_cast<const unsigned char*>(f.data() + a.begin);
  const size_t len = static_cast<size_t>(a.end - a.begin);
  if (a.enc == Encoding::legacy_binary) {
    if (want > len) {
      why = strfmt("%s needs %llu bytes, %llu remain in the file.", a.where.c_str(), static_cast<unsigned long long>(want),
                   static_cast<unsigned long long>(len));
      return false;
    }
    v.data = p;
    // Legacy binary values are taken as big-endian. They are left as they are in the read-only
    // mapping, and whoever reads the view must swap each value.
    v.swap = true;
    return true;
  }
  const int hb = a.header_bytes;
  if (len < size_t(hb)) {
    why = strfmt("%s: the appended data ends inside the array's header.", a.where.c_str());
    return false;
  }
  // Read as little-endian, since big-endian raw arrays took the decoding path above.
  const uint64_t n = read_uint(p, hb, false);
  if (n != want) {
    why = strfmt("%s: its header says %llu bytes, the array needs %llu.", a.where.c_str(),
                 static_cast<unsigned long long>(n), static_cast<unsigned long long>(want));
    return false;
  }
  // Checked here because the caller reads straight from the mapping: a view reaching past the end
  // of the file would fail at the access, far from any message.
  if (want > len - hb) {
    why = strfmt("%s needs %llu bytes, %llu remain in the file: the appended data is cut short.", a.where.c_str(),
                 static_cast<unsigned long long>(want), static_cast<unsigned long long>(len - hb));
    return false;
  }
  v.data = p + hb;
  v.swap = false;
  return true;
}

}  // namespace vtk_in

}  // namespace lumo
