#include "shell/browser/sign_in_scripts.h"

#include "core/grab/grab_scripts.h"
#include "core/grab/site_contracts.h"

namespace tarnbell::SignInScripts {

std::string signedInCheck() {
    return GrabScripts::load(SIGNED_IN_CHECK_JS);
}

std::string loginFill(std::string_view email, std::string_view password, std::string_view origin) {
    using Literal = SiteContracts::JSLiteral;
    // One pass: a value is never searched for placeholders, so a password holding "__EMAIL__"
    // stays what it is.
    return SiteContracts::fill(GrabScripts::load(LOGIN_FILL_JS_TEMPLATE),
                               {{"EMAIL", Literal::string(email)},
                                {"PASS", Literal::string(password)},
                                {"ORIGIN", Literal::string(origin)}})
        .text;
}

}  // namespace tarnbell::SignInScripts
