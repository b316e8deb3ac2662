#include "support/synthetic_skp.hpp"

#include <zip.h>

#include <array>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/skp_fixture.hpp"

namespace testing_support {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kRing = 32;
constexpr std::uint32_t kBrick = 7;
// Ids of the extra face materials; below the first entity id.
constexpr std::uint32_t kFirstMaterial = 100;
constexpr std::uint32_t kFirstEntity = 1000;
constexpr std::uint32_t kFirstDefinition = 100000000;

constexpr std::uint8_t hex_byte(char high, char low) {
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  return static_cast<std::uint8_t>(digit(high) << 4 | digit(low));
}

// A tag as it reads in the record dumps: "F901" is the bytes F9 01.
struct Tag {
  std::uint8_t bytes[2];
  consteval Tag(const char (&hex)[5])
      : bytes{hex_byte(hex[0], hex[1]), hex_byte(hex[2], hex[3])} {}
};

// Writes nested records into one buffer and fills in each length when its record closes: a
// model of millions of records is built without a copy per nesting level.
class Records {
 public:
  explicit Records(Bytes& out) : out_(out) {}

  void head(Tag tag, std::uint64_t length) {
    out_.insert(out_.end(), tag.bytes, tag.bytes + 2);
    put(checked_length(length));
  }
  void open(Tag tag) {
    head(tag, 0);
    open_.push_back(out_.size());
  }
  void close() {
    const std::size_t start = open_.back();
    open_.pop_back();
    const std::uint32_t length = checked_length(out_.size() - start);
    std::memcpy(out_.data() + start - sizeof length, &length, sizeof length);
  }
  template <typename T>
  void value(Tag tag, T v) {
    head(tag, sizeof v);
    put(v);
  }
  void values(Tag tag, std::initializer_list<double> vs) {
    head(tag, vs.size() * sizeof(double));
    for (double v : vs) put(v);
  }
  void text(Tag tag, std::string_view s) {
    head(tag, s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void fill(Tag tag, std::size_t count, std::uint8_t byte) {
    head(tag, count);
    out_.insert(out_.end(), count, byte);
  }
  void id(std::uint32_t id) {
    open("DC05");
    value<std::uint32_t>("DE05", id);
    close();
  }

 private:
  static std::uint32_t checked_length(std::uint64_t length) {
    // The format stores 32-bit lengths; a longer record would wrap into a damaged file.
    if (length > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("synthetic model.dat record longer than 4 GiB: " +
                              std::to_string(length) + " bytes");
    }
    return static_cast<std::uint32_t>(length);
  }
  template <typename T>
  void put(T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out_.insert(out_.end(), p, p + sizeof v);
  }

  Bytes& out_;
  std::vector<std::size_t> open_;
};

// Face f of a definition: no material for f % (N + 1) == 0, else material f % (N + 1).
std::uint32_t face_material(int f, int materials) {
  if (materials == 0) return kBrick;
  const int slot = f % (materials + 1);
  return slot == 0 ? 0 : kFirstMaterial + slot - 1;
}

// model.dat, produced front to back in pieces of one definition or one definition's placements,
// so no more than one piece is held at a time. The lengths of the enclosing records come from
// a first pass that builds every piece once and keeps only its size.
class ModelDat {
 public:
  explicit ModelDat(const SyntheticModel& model) : model_(model) {
    for (int v = 0; v < kRing; ++v) {
      const double angle = 2 * M_PI * v / kRing;
      ring_[v] = {10 * std::cos(angle), 10 * std::sin(angle), double(v % 4)};
    }
    for (int d = 0; d < model_.definitions; ++d) {
      piece_.clear();
      definition(d);
      definitions_bytes_ += piece_.size();
      piece_.clear();
      placements(d);
      placements_bytes_ += piece_.size();
    }
    piece_.clear();
    prefix();
    size_ = piece_.size() + definitions_bytes_ + 12 + placements_bytes_;
    rewind();
  }

  std::uint64_t size() const { return size_; }

  void rewind() {
    step_ = 0;
    piece_.clear();
    at_ = 0;
  }

  // Copies up to n of the next bytes to out; 0 at the end.
  std::size_t read(std::uint8_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (at_ == piece_.size() && !next_piece()) break;
      const std::size_t take = std::min(n - done, piece_.size() - at_);
      std::memcpy(out + done, piece_.data() + at_, take);
      at_ += take;
      done += take;
    }
    return done;
  }

 private:
  int definitions() const { return model_.definitions; }

  // Each definition takes its vertices, edges, faces, its child's placement and then its own
  // top-level placements from one run of ids.
  std::uint32_t first_id(int d) const {
    return kFirstEntity + static_cast<std::uint32_t>(d) * ids_per_definition();
  }
  std::uint32_t ids_per_definition() const {
    return 2 * kRing + model_.faces_per_definition + (model_.chain ? 1 : 0) +
           model_.placements_per_definition;
  }
  std::uint32_t child_of(int d) const {
    return model_.chain && d + 1 < definitions() ? kFirstDefinition + d + 1 : 0;
  }

  // Pieces in file order: the records before the definitions, each definition, the records
  // between, each definition's placements.
  bool next_piece() {
    const int d = definitions();
    piece_.clear();
    at_ = 0;
    if (step_ > 2 * d + 1) return false;
    Records r(piece_);
    if (step_ == 0) {
      prefix();
    } else if (step_ <= d) {
      definition(step_ - 1);
    } else if (step_ == d + 1) {
      r.head("F601", 6 + placements_bytes_);
      r.head("4C1D", placements_bytes_);
    } else {
      placements(step_ - d - 2);
    }
    ++step_;
    return true;
  }

  void prefix() {
    Records r(piece_);
    const std::size_t start = piece_.size();
    r.head("F401", 0);
    r.open("F801");
    r.open("993A");
    r.open("8C3C");
    r.id(1);
    r.text("8D3C", "Layer0");
    r.value<std::uint8_t>("8E3C", 0);
    r.close();
    r.close();
    material(r, kBrick, "Brick");
    for (int m = 0; m < model_.face_materials; ++m) {
      material(r, kFirstMaterial + m, "M" + std::to_string(m));
    }
    r.close();
    const std::uint64_t header = piece_.size() - start;
    r.head("F901", 12 + definitions_bytes_);
    r.head("7017", 6 + definitions_bytes_);
    r.head("7117", definitions_bytes_);
    // F401 holds all the rest; its own head is the only one written before its length is known.
    Bytes total;
    Records(total).head("F401", header - 6 + 18 + definitions_bytes_ + 12 + placements_bytes_);
    std::memcpy(piece_.data() + start, total.data(), total.size());
  }

  static void material(Records& r, std::uint32_t id, const std::string& name) {
    r.open("C832");
    r.id(id);
    r.text("CC32", name);
    r.close();
  }

  static void instance(Records& r, std::uint32_t id, std::uint32_t definition, double x, double y,
                       double scale = 1.0, std::uint32_t material = 0) {
    r.open("6419");
    r.open("D007");
    r.open("DC05");
    r.value<std::uint32_t>("DE05", id);
    r.open("DD05");
    r.text("B436", "dynamic_attributes");
    r.open("B536");
    r.text("B636", "lenx");
    r.open("A438");
    r.value<double>("AF38", x);
    r.close();
    r.close();
    r.close();
    r.close();
    r.value<std::uint8_t>("D207", 1);
    if (material) r.value<std::uint32_t>("D107", material);
    r.close();
    r.text("6519", "part");
    r.values("6619", {scale, 0, 0, 0, scale, 0, 0, 0, scale, x, y, 0, 1});
    r.value<std::uint32_t>("6719", definition);
    r.fill("6819", 16, 0xAB);
    r.close();
  }

  // Faces are triangles of three consecutive ring corners, so every face is a real triangle.
  void definition(int d) {
    Records r(piece_);
    const std::uint32_t own = kFirstDefinition + d;
    std::uint32_t next_id = first_id(d);
    const std::uint32_t first_vertex = next_id, first_edge = next_id + kRing;
    r.open("7C15");
    r.open("8813");
    r.open("D007");
    r.id(own);
    r.close();
    r.open("8913");
    for (const auto& corner : ring_) {
      r.open("C409");
      r.id(next_id++);
      r.values("C509", {corner[0], corner[1], corner[2]});
      r.close();
    }
    r.close();
    r.open("8A13");
    for (int e = 0; e < kRing; ++e) {
      r.open("B80B");
      r.id(next_id++);
      r.value<std::uint32_t>("B90B", first_vertex + e);
      r.value<std::uint32_t>("BA0B", first_vertex + (e + 1) % kRing);
      r.open("D007");
      r.value<std::uint8_t>("D307", 0);
      r.close();
      r.close();
    }
    r.close();
    r.open("8B13");
    for (int f = 0; f < model_.faces_per_definition; ++f) {
      r.open("AC0D");
      r.open("D007");
      r.id(next_id++);
      if (std::uint32_t m = face_material(f, model_.face_materials)) r.value("D107", m);
      r.close();
      r.values("AD0D", {0, 0, 1, 0});
      r.open("AE0D");
      r.open("9411");
      r.open("9511");
      for (int k = 0; k < 3; ++k) {
        r.open("A00F");
        r.value<std::uint32_t>("A10F", first_edge + (f + k) % kRing);
        r.value<std::uint8_t>("A20F", k == 2);
        r.close();
      }
      r.close();
      r.close();
      r.close();
      r.close();
    }
    r.close();
    if (const std::uint32_t child = child_of(d)) {
      r.open("4C1D");
      instance(r, next_id++, child, 3, 0);
      r.close();
    }
    r.close();
    r.fill("7D15", 16, 0x11);
    r.text("7E15", "Definition " + std::to_string(own));
    r.close();
  }

  void placements(int d) {
    Records r(piece_);
    const std::uint32_t own = kFirstDefinition + d;
    std::uint32_t next_id = first_id(d) + 2 * kRing + model_.faces_per_definition +
                            (child_of(d) ? 1 : 0);
    for (int p = 0; p < model_.placements_per_definition; ++p) {
      const long placed = long(d) * model_.placements_per_definition + p;
      const double scale = model_.mixed_scales ? std::array{1.0, 2.0, 0.5}[placed % 3] : 1.0;
      std::uint32_t paint = 0;
      const int every = model_.painted_every;
      if (every > 0 && placed % every == every - 1) {
        const long round = placed / every;
        paint = model_.face_materials ? kFirstMaterial + round % model_.face_materials : kBrick;
      }
      instance(r, next_id++, own, 25.0 * d, 25.0 * p, scale, paint);
    }
  }

  const SyntheticModel model_;
  std::array<std::array<double, 3>, kRing> ring_;
  std::uint64_t definitions_bytes_ = 0, placements_bytes_ = 0, size_ = 0;
  int step_ = 0;
  Bytes piece_;
  std::size_t at_ = 0;
};

// Feeds model.dat to libzip as it is produced. Exceptions must not cross the C library: the
// first one is kept and thrown again once libzip has given up.
struct ModelDatSource {
  ModelDat data;
  std::time_t mtime = std::time(nullptr);
  zip_error_t error;
  std::exception_ptr failure;

  static zip_int64_t call(void* state, void* out, zip_uint64_t length, zip_source_cmd_t command) {
    auto& self = *static_cast<ModelDatSource*>(state);
    try {
      switch (command) {
        case ZIP_SOURCE_OPEN:
          self.data.rewind();
          return 0;
        case ZIP_SOURCE_READ:
          return static_cast<zip_int64_t>(self.data.read(static_cast<std::uint8_t*>(out), length));
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_FREE:
          return 0;
        case ZIP_SOURCE_STAT: {
          // What a buffer source states, so the archive comes out as it did from one.
          auto* st = static_cast<zip_stat_t*>(out);
          zip_stat_init(st);
          st->mtime = self.mtime;
          st->size = st->comp_size = self.data.size();
          st->comp_method = ZIP_CM_STORE;
          st->encryption_method = ZIP_EM_NONE;
          st->valid = ZIP_STAT_MTIME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                      ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
          return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
          return zip_error_to_data(&self.error, out, length);
        case ZIP_SOURCE_SUPPORTS:
          return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
          zip_error_set(&self.error, ZIP_ER_OPNOTSUPP, 0);
          return -1;
      }
    } catch (...) {
      if (!self.failure) self.failure = std::current_exception();
      zip_error_set(&self.error, ZIP_ER_INTERNAL, 0);
      return -1;
    }
  }
};

// The ZIP container in a libzip buffer: model.dat deflated as it is produced, then one
// material.xml per material. The caller frees the returned source.
zip_source_t* build_container(const SyntheticModel& model, std::uint64_t& model_dat_size) {
  std::vector<std::pair<std::string, std::string>> files{
      {"materials/Brick/material.xml", "<material name='Brick' colorRed='200'>"}};
  for (int m = 0; m < model.face_materials; ++m) {
    const std::string name = "M" + std::to_string(m);
    files.emplace_back("materials/" + name + "/material.xml",
                       "<material name='" + name + "' colorRed='" +
                           std::to_string(37 * m % 256) + "' colorGreen='" +
                           std::to_string(91 * m % 256) + "' colorBlue='" +
                           std::to_string(53 * m % 256) + "'>");
  }
  ModelDatSource source{ModelDat(model)};
  zip_error_init(&source.error);
  model_dat_size = source.data.size();

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* sink = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!sink) throw std::runtime_error("zip buffer");
  zip_source_keep(sink);
  zip_t* archive = zip_open_from_source(sink, ZIP_TRUNCATE, &error);
  if (!archive) {
    zip_source_free(sink);
    throw std::runtime_error("zip open");
  }
  auto fail = [&](const std::string& what) {
    zip_discard(archive);
    zip_source_free(sink);
    if (source.failure) std::rethrow_exception(source.failure);
    throw std::runtime_error(what);
  };
  zip_source_t* data = zip_source_function(archive, &ModelDatSource::call, &source);
  if (!data || zip_file_add(archive, "model.dat", data, ZIP_FL_ENC_UTF_8) < 0) {
    if (data) zip_source_free(data);
    fail("zip add model.dat");
  }
  for (const auto& [name, xml] : files) {
    data = zip_source_buffer(archive, xml.data(), xml.size(), 0);
    if (!data || zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      if (data) zip_source_free(data);
      fail("zip add " + name);
    }
  }
  if (zip_close(archive) != 0) {
    const std::string message = zip_strerror(archive);
    fail("zip close: " + message);
  }
  if (source.failure) {
    zip_source_free(sink);
    std::rethrow_exception(source.failure);
  }
  zip_error_fini(&error);
  return sink;
}

// Passes the sink's bytes to write in slices of at most 1 MiB, and frees it.
template <typename Write>
void drain(zip_source_t* sink, Write write) {
  zip_source_open(sink);
  std::vector<std::uint8_t> slice(1 << 20);
  zip_int64_t n;
  while ((n = zip_source_read(sink, slice.data(), slice.size())) > 0) {
    write(slice.data(), static_cast<std::size_t>(n));
  }
  zip_source_close(sink);
  zip_source_free(sink);
  if (n < 0) throw std::runtime_error("zip read");
}

constexpr std::string_view kVersion = "{21.0.339}";

}  // namespace

SyntheticSkp make_synthetic_skp(const SyntheticModel& model) {
  SyntheticSkp out;
  out.skp = testing_support::skp_header(kVersion);
  zip_source_t* sink = build_container(model, out.model_dat_size);
  drain(sink, [&](const std::uint8_t* p, std::size_t n) { out.skp.insert(out.skp.end(), p, p + n); });
  return out;
}

SyntheticFile write_synthetic_skp(const SyntheticModel& model, const std::string& path) {
  SyntheticFile out;
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error("cannot open " + path);
  zip_source_t* sink = build_container(model, out.model_dat_size);
  auto write = [&](const std::uint8_t* p, std::size_t n) {
    file.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    out.file_size += n;
  };
  const auto header = testing_support::skp_header(kVersion);
  write(header.data(), header.size());
  drain(sink, write);
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
  return out;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

}  // namespace testing_support
