#pragma once

#include <string>
#include <string_view>

namespace tarnbell::testing {

// The grab tests run against small stand-in page-script templates, so that each filled script
// is recognisable and its placeholders visible. Before any test runs, this executable's
// resources are pointed (TARNBELL_RESOURCES) at a temporary folder holding only these.
inline constexpr std::string_view STAND_IN_BOOK_FILL =
    "fill(__EXPECTED_SITE__,__CHECKIN__,__CHECKOUT__,__ACCESSIBLE_OK__,__SEEDED__,"
    "function(){return __CART_VERIFY__;})";
inline constexpr std::string_view STAND_IN_CART_VERIFY =
    "cartVerify(__WANT_SITE__,__WANT_IN__,__WANT_OUT__)";
inline constexpr std::string_view STAND_IN_GRAB_DIAG = "diag(__CHECKIN__,__CHECKOUT__)";

// The folder the stand-ins live in.
const std::string& standInResources();

}  // namespace tarnbell::testing
