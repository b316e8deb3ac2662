#pragma once
// The entity records a model shows as read from the file, in inches with Z up.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/base/values.hpp"

namespace quorvel {

struct CoEdge {
  std::int64_t edge_id = 0;
  std::int64_t direction = 1;  // +1: start to end; anything else: reversed
};

struct SectionPlane {
  std::array<double, 4> plane{0.0, 0.0, 1.0, 0.0};
  std::string name;
  std::string secondary_name;
  bool draw_flag = false;
};

struct TextEntity {
  std::string text;
  bool draw_flag = false;
};

struct Dimension {
  std::string text;
  bool draw_flag = false;
  std::optional<Point3> start;
  std::optional<Point3> end;
  double value = 0.0;
  std::optional<Point3> point_a;
  std::optional<Point3> point_b;
};

struct ConstructionLine {
  Point3 point{};
  Point3 direction{};
  std::optional<Point3> start;
  std::optional<Point3> end;
};

struct ConstructionPoint {
  Point3 position{};
};

// A style's display settings, as far as the scene uses them; absent where the style is silent.
struct RawStyle {
  std::string name;
  std::optional<Rgb> color_4000;  // background
  std::optional<Rgb> color_4001;  // sky
  std::optional<Rgb> front_face_color;
  std::optional<Rgb> back_face_color;
  std::optional<bool> color_by_layer;  // faces drawn in their layer's colour
};

}  // namespace quorvel
