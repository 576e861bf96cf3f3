(function () {
  // Log-in form fill: puts the account's e-mail and password into the site's log-in form and
  // submits it. Answers "submitted" once the form was sent, "wrong-origin" (touching nothing) on
  // a page that is not the reservation service's own, and "no-form", "busy" or "error" when it
  // could not submit yet, so that the caller tries again.
  // The password lives only in this call: it is written into the site's own field and nowhere
  // else, and no answer carries it.
  try {
    if (String(location.origin) !== __ORIGIN__) return "wrong-origin";
    var doc = document;
    if (!doc.body || doc.readyState === "loading") return "no-form";

    function shown(el) {
      if (!el || !el.getClientRects || el.getClientRects().length === 0) return false;
      var st = window.getComputedStyle(el);
      return st.visibility !== "hidden" && st.display !== "none" && !el.disabled;
    }
    function first(selectors, root) {
      for (var i = 0; i < selectors.length; i++) {
        var all = (root || doc).querySelectorAll(selectors[i]);
        for (var k = 0; k < all.length; k++) if (shown(all[k])) return all[k];
      }
      return null;
    }
    // Sets a field the way typing does, so that the site's framework sees the new value.
    function type(input, value) {
      input.focus();
      var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      setter.call(input, value);
      input.dispatchEvent(new Event("input", { bubbles: true }));
      input.dispatchEvent(new Event("change", { bubbles: true }));
    }

    var password = first(["input[type='password'][autocomplete='current-password']",
                          "input[type='password']"]);
    if (!password) return "no-form";
    var form = password.form || password.closest("form") || doc;
    var email = first(["input[type='email']", "input[autocomplete='username']",
                       "input[name*='email' i]", "input[id*='email' i]"], form);
    if (!email) return "no-form";
    var submit = first(["button[type='submit']", "input[type='submit']"], form);
    if (!submit) {
      var buttons = form.querySelectorAll("button, [role='button']");
      for (var b = 0; b < buttons.length; b++) {
        if (/^(log ?in|sign ?in)$/i.test(String(buttons[b].textContent || "").trim()) &&
            shown(buttons[b])) {
          submit = buttons[b];
          break;
        }
      }
    }
    if (!submit) return form !== doc && form.querySelector("button[disabled], input[type='submit'][disabled]") ? "busy" : "no-form";

    type(email, __EMAIL__);
    type(password, __PASS__);
    submit.click();
    return "submitted";
  } catch (e) {
    return "error";
  }
})()
