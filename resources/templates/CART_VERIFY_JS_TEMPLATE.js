(function () {
  // Cart check: does the page (cart, order details or any page that lists cart items) hold the
  // wanted campsite for the wanted stay, and how long is left on its hold?
  // Answers {status: "held", remainingSeconds: n} only when both are certain; anything else is
  // an object whose status says why not ("loading", "empty", "absent", "mismatch", "no-timer",
  // "no-dates", "error"). This text is also inserted into the fill script as an expression, so
  // it stays one expression with no trailing semicolon.
  try {
    var WANT_SITE = String(__WANT_SITE__ || "");
    var WANT_IN = String(__WANT_IN__ || "");
    var WANT_OUT = String(__WANT_OUT__ || "");
    var MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august",
                  "september", "october", "november", "december"];

    function parseDay(text) {
      var t = String(text || "").replace(/\s+/g, " ").trim();
      var m = /^([A-Za-z]+)\.? (\d{1,2}),? (\d{4})$/.exec(t);
      if (m) {
        var name = m[1].toLowerCase();
        for (var i = 0; i < 12; i++) {
          if (MONTHS[i] === name || (name.length >= 3 && MONTHS[i].indexOf(name) === 0)) {
            return { y: +m[3], m: i + 1, d: +m[2] };
          }
        }
        return null;
      }
      m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
      if (m) return { y: +m[3], m: +m[1], d: +m[2] };
      m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(t);
      if (m) return { y: +m[1], m: +m[2], d: +m[3] };
      return null;
    }
    function pad(n) { return (n < 10 ? "0" : "") + n; }
    function forms(day) {
      var long = MONTHS[day.m - 1].charAt(0).toUpperCase() + MONTHS[day.m - 1].slice(1);
      return [long + " " + day.d + ", " + day.y, long.slice(0, 3) + " " + day.d + ", " + day.y,
              long.slice(0, 3) + ". " + day.d + ", " + day.y, pad(day.m) + "/" + pad(day.d) + "/" + day.y,
              day.m + "/" + day.d + "/" + day.y, day.y + "-" + pad(day.m) + "-" + pad(day.d)];
    }
    function escapeRe(s) { return s.replace(/[.*+?^${}()|[\]\\\/]/g, "\\$&"); }
    function mentions(text, day) {
      var f = forms(day);
      for (var i = 0; i < f.length; i++) {
        if (new RegExp("(^|[^0-9A-Za-z/])" + escapeRe(f[i]) + "($|[^0-9])", "i").test(text)) return true;
      }
      return false;
    }
    function shown(el) {
      if (!el || !el.getClientRects || el.getClientRects().length === 0) return false;
      var st = window.getComputedStyle(el);
      return st.visibility !== "hidden" && st.display !== "none";
    }
    function textOf(el) { return String(el.innerText || el.textContent || "").replace(/\s+/g, " ").trim(); }
    function siteOf(el) {
      var own = el.getAttribute("data-campsite-id");
      if (own) return own;
      var href = el.getAttribute("href") || "";
      var m = /\/campsites\/([0-9A-Za-z_-]+)(?:[\/?#]|$)/i.exec(href);
      return m ? m[1] : "";
    }

    var inDay = parseDay(WANT_IN), outDay = parseDay(WANT_OUT);
    if (!inDay || !outDay) return { status: "no-dates" };
    var doc = document;
    if (!doc.body) return { status: "loading" };

    // Everything on the page that names a campsite: campsite links and marked items.
    var marks = doc.querySelectorAll("a[href*='/campsites/'], [data-campsite-id]");
    var matched = null, mismatch = false;
    for (var i = 0; i < marks.length && !matched; i++) {
      var mark = marks[i];
      if (!shown(mark)) continue;
      var site = siteOf(mark);
      if (!site || (WANT_SITE && site !== WANT_SITE)) continue;
      // Climb to the smallest container that carries both dates: that is the cart item.
      var box = mark, found = false;
      for (var up = 0; up < 6 && box && box !== doc.body; up++, box = box.parentElement) {
        var text = textOf(box);
        if (mentions(text, inDay) && mentions(text, outDay)) { found = true; break; }
      }
      if (found) matched = { site: site };
      else mismatch = true;
    }

    // The hold countdown: the most pessimistic clock shown.
    var least = null;
    var clocks = doc.querySelectorAll("[role='timer'], [class*='timer' i], [class*='countdown' i], [id*='timer' i], [id*='countdown' i]");
    for (var c = 0; c < clocks.length; c++) {
      if (!shown(clocks[c])) continue;
      var t = /(?:^|[^0-9:])(?:(\d{1,2}):)?(\d{1,2}):(\d{2})(?![0-9:])/.exec(textOf(clocks[c]));
      if (!t) continue;
      var secs = (t[1] ? +t[1] * 3600 : 0) + (+t[2]) * 60 + (+t[3]);
      if (least === null || secs < least) least = secs;
    }

    if (matched) {
      if (least !== null && least > 0) {
        return { status: "held", remainingSeconds: least, site: matched.site };
      }
      return { status: "no-timer", site: matched.site };
    }
    if (mismatch) return { status: "mismatch" };
    var body = textOf(doc.body);
    if (/cart is empty|no items in (your )?cart/i.test(body)) return { status: "empty" };
    if (/loading/i.test(body) && body.length < 400) return { status: "loading" };
    return { status: "absent" };
  } catch (e) {
    return { status: "error", message: String((e && e.message) || e) };
  }
})()
