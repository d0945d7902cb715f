#pragma once
// The texts a recorded page shows, for tests of the kinds' drawing.
#include <string>
#include <variant>

#include "base/drawing.h"

namespace reportkinds_test {

// The texts in drawing order, each ended by "|". Characters are drawn one by one: one
// text goes on while they follow on the same line less than 40 pixels apart.
inline std::string Texts(const TDrawing& d) {
  std::string s;
  bool open = false;
  double x = 0, y = 0;
  for (const auto& c : d.Commands()) {
    auto* t = std::get_if<TDrawing::Text>(&c);
    if (!t) continue;
    if (open && (t->point.Y != y || t->point.X < x || t->point.X - x > 40)) s += "|";
    s += t->text;
    open = true;
    x = t->point.X;
    y = t->point.Y;
  }
  return open ? s + "|" : s;
}

}  // namespace reportkinds_test
