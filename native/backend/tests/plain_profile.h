// The built-in profile with the publishable flag clear: plain mode, for a
// test that installs it as the process's profile.
#pragma once

#include "core/brand_profile.h"

namespace qo::native::backend::test {

inline const core::BrandProfile& plain_profile() {
  static const core::BrandProfile profile = [] {
    core::BrandProfile p = core::BUILTIN_BRAND_PROFILE;
    p.publishable = false;
    return p;
  }();
  return profile;
}

}  // namespace qo::native::backend::test
