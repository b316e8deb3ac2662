// Parsing a large synthetic modern model: definitions placed by instances (nested one level),
// a million faces in all. Reports model.dat throughput and the peak memory that one parse adds,
// relative to the size of model.dat.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <map>
#include <string>

#include "modern/full_parse.hpp"
#include "support/skp_fixture.hpp"

using namespace quorvel;
using namespace testing_support;

namespace {

Bytes id_of(std::uint32_t id) { return tlv("DC05", {tlv("DE05", u32(id))}); }

Bytes instance(std::uint32_t id, std::uint32_t definition, double x) {
  Bytes attributes =
      cat({tlv("DE05", u32(id)), tlv("DD05", {tlv("B436", text("dynamic_attributes")),
                                              tlv("B536", {tlv("B636", text("lenx")),
                                                           tlv("A438", {tlv("AF38", f64(x))})})})});
  return tlv("6419",
             {tlv("D007", {tlv("DC05", attributes), tlv("D207", u8(1))}), tlv("6519", text("part")),
              tlv("6619", f64s({1, 0, 0, 0, 1, 0, 0, 0, 1, x, 0, 0, 1})),
              tlv("6719", u32(definition)), tlv("6819", Bytes(16, 0xAB))});
}

// A definition whose faces share a ring of vertices and edges, placing the next definition.
Bytes definition(std::uint32_t& next_id, std::uint32_t own, int faces, std::uint32_t child) {
  constexpr int kRing = 32;
  std::vector<Bytes> vertices, edges, face_records;
  const std::uint32_t first_vertex = next_id, first_edge = next_id + kRing;
  for (int v = 0; v < kRing; ++v) {
    vertices.push_back(tlv("C409", {id_of(next_id++), tlv("C509", f64s({double(v), 1, 2}))}));
  }
  for (int e = 0; e < kRing; ++e) {
    edges.push_back(tlv("B80B", {id_of(next_id++), tlv("B90B", u32(first_vertex + e)),
                                 tlv("BA0B", u32(first_vertex + (e + 1) % kRing)),
                                 tlv("D007", {tlv("D307", u8(0))})}));
  }
  for (int f = 0; f < faces; ++f) {
    std::vector<Bytes> uses;
    for (int k = 0; k < 3; ++k) {
      uses.push_back(tlv(
          "A00F", cat({tlv("A10F", u32(first_edge + (f + k) % kRing)), tlv("A20F", u8(k == 2))})));
    }
    face_records.push_back(tlv("AC0D", {tlv("D007", {id_of(next_id++), tlv("D107", u8(7))}),
                                        tlv("AD0D", f64s({0, 0, 1, 0})),
                                        tlv("AE0D", {tlv("9411", {tlv_children("9511", uses)})})}));
  }
  std::vector<Bytes> list{tlv("D007", {id_of(own)}), tlv_children("8913", vertices),
                          tlv_children("8A13", edges), tlv_children("8B13", face_records)};
  if (child) list.push_back(tlv("4C1D", {instance(next_id++, child, 3)}));
  return tlv("7C15", {tlv_children("8813", list), tlv("7D15", Bytes(16, 0x11)),
                      tlv("7E15", text("Definition " + std::to_string(own)))});
}

struct Model {
  Bytes skp;
  std::size_t model_size = 0;
};

const Model& model_of(int definitions, int faces_per_definition) {
  static std::map<std::pair<int, int>, Model> cache;
  auto& model = cache[{definitions, faces_per_definition}];
  if (!model.skp.empty()) return model;
  std::uint32_t next_id = 1000;
  std::vector<Bytes> defs, placements;
  const std::uint32_t first_definition = 100000000;
  for (int d = 0; d < definitions; ++d) {
    std::uint32_t own = first_definition + d;
    std::uint32_t child = d + 1 < definitions ? own + 1 : 0;
    defs.push_back(definition(next_id, own, faces_per_definition, child));
    placements.push_back(instance(next_id++, own, d));
  }
  Bytes layers =
      tlv("993A", {tlv("8C3C", {id_of(1), tlv("8D3C", text("Layer0")), tlv("8E3C", u8(0))})});
  Bytes material = tlv("C832", {id_of(7), tlv("CC32", text("Brick"))});
  Bytes data = tlv("F401", {tlv("F801", {layers, material}),
                            tlv("F901", {tlv("7017", {tlv_children("7117", defs)})}),
                            tlv("F601", {tlv_children("4C1D", placements)})});
  defs.clear();
  placements.clear();
  model.model_size = data.size();
  SkpFixture f;
  f.model.reset();
  f.entries.push_back({"model.dat", std::move(data), false});
  f.add("materials/Brick/material.xml", "<material name='Brick' colorRed='200'>");
  model.skp = f.build();
  return model;
}

long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

void BM_FullParse(benchmark::State& state) {
  const Model& model = model_of(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  double peak_ratio = 0;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);  // hand freed heap back so that the parse's own growth shows in the peak
    std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak resident size
    const long before = status_kb("VmRSS:");
    state.ResumeTiming();
    RawParsed parsed = full_parse(model.skp, {});
    benchmark::DoNotOptimize(parsed);
    state.PauseTiming();
    peak_ratio = double(status_kb("VmHWM:") - before) * 1024 / double(model.model_size);
    { RawParsed gone = std::move(parsed); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * model.model_size));
  state.counters["model_MB"] = double(model.model_size) / 1e6;
  state.counters["faces"] = double(state.range(0) * state.range(1));
  state.counters["peak_over_model"] = peak_ratio;
}

}  // namespace

BENCHMARK(BM_FullParse)
    ->Args({2000, 50})
    ->Args({20000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
