(function () {
  // Sign-in check: is the booking page signed in to the user's account?
  // Answers "in" when the page shows a signed-in account, "out" when it shows itself signed out
  // (the log-in form, or the header's log-in control with no account control beside it), and
  // "unknown" while the page is still loading, on a security check, or when it cannot tell.
  // It only reads the page.
  try {
    var doc = document;
    if (!doc.body || doc.readyState === "loading") return "unknown";

    function textOf(el) {
      return String((el && (el.innerText || el.textContent)) || "").replace(/\s+/g, " ").trim();
    }
    function labelOf(el) {
      return (textOf(el) + " " + (el.getAttribute("aria-label") || "") + " " +
              (el.getAttribute("title") || "")).replace(/\s+/g, " ").trim();
    }
    function shown(el) {
      if (!el || !el.getClientRects || el.getClientRects().length === 0) return false;
      var st = window.getComputedStyle(el);
      return st.visibility !== "hidden" && st.display !== "none" && st.opacity !== "0";
    }
    function inDialog(el) {
      return !!(el.closest && el.closest("[role='dialog'], [aria-modal='true'], dialog"));
    }

    // A security check shows neither state.
    var heads = doc.querySelectorAll("title, h1, h2");
    for (var h = 0; h < heads.length; h++) {
      if (/security check|verify (that )?you are (a )?human|are you a robot|unusual traffic/i.test(textOf(heads[h]))) {
        return "unknown";
      }
    }

    // The site's header and navigation; the whole page when it has none.
    var regions = doc.querySelectorAll("header, nav, [role='banner'], [class*='header' i], [class*='nav' i]");
    var scope = regions.length ? regions : [doc.body];
    var signedIn = false, signedOut = false;
    var IN = /^(my account|account|log ?out|sign ?out|my reservations|profile)\b/i;
    var OUT = /^(log ?in|sign ?in|sign ?up|create (an )?account)\b/i;
    for (var r = 0; r < scope.length; r++) {
      var controls = scope[r].querySelectorAll("a, button, [role='button'], [role='menuitem'], span, div");
      for (var i = 0; i < controls.length; i++) {
        var el = controls[i];
        if (el.children.length > 2 || !shown(el) || inDialog(el)) continue;
        var label = labelOf(el);
        if (!label || label.length > 60) continue;
        if (IN.test(label)) signedIn = true;
        else if (OUT.test(label)) signedOut = true;
      }
    }

    // The site's own log-in form, outside a dialog, is a signed-out page.
    var passwords = doc.querySelectorAll("input[type='password']");
    for (var p = 0; p < passwords.length; p++) {
      if (shown(passwords[p]) && !inDialog(passwords[p])) signedOut = true;
    }

    if (signedIn && !signedOut) return "in";
    if (signedOut && !signedIn) return "out";
    return "unknown";
  } catch (e) {
    return "unknown";
  }
})()
