#pragma once
// A small modern .skp whose model says things about itself: a classified, described door
// definition with a dictionary of its own, placed twice, once painted and carrying a dictionary
// of every value kind; the model's name, description and a dictionary.
#include "support/skp_fixture.hpp"

namespace testing_support {

Bytes properties_skp();

}  // namespace testing_support
