(function () {
  // Fill script: evaluated over and over on the campsite page. Each evaluation looks at the page
  // as it is now, takes at most one step of the site's booking flow (one click) and answers one
  // state text. Progress between evaluations lives only in these page globals:
  //   window.__tbuCheckin, window.__tbuCheckout  false, or the pick in progress {st, n, from}
  //   window.__tbuCiTries   date clicks spent on check-in (re-picks and range resets count)
  //   window.__tbuCiDead    polls in a row that the cell being picked was not selectable
  //   window.__tbuSeedDone  null until the seeded dates were judged, then true or false
  //   window.__tbuSeedWait  polls spent waiting for the seeded dates to show
  //   window.__tbuAddClicked, window.__tbuAddWait  the add-to-cart click and polls since
  //   window.__tbuAlertsAtAdd  the warnings near the add control when it was pressed
  //   window.__tbuAddError     the site's own words when it answered the add with an error
  // The site is a single-page application: content arrives late and controls are disabled
  // while it works, so nothing is clicked unless it is shown and enabled, and nothing that is
  // a link to another origin is ever clicked. A page outside the campsite flow gets
  // "page-changed" and is left alone.
  try {
    var WANT_SITE = String(__EXPECTED_SITE__ || "");
    var WANT_IN = String(__CHECKIN__ || "");
    var WANT_OUT = String(__CHECKOUT__ || "");
    var ACCESSIBLE_OK = __ACCESSIBLE_OK__ === true;
    var SEEDED = __SEEDED__ === true;

    var SEED_WAIT_POLLS = 20;   // about 0.7 s for the site to show seeded dates
    var CONFIRM_POLLS = 25;     // about 1 s for a date click to show before clicking again
    var DEAD_POLLS = 6;         // a loaded, idle calendar that refuses a day this long means it
    var NAV_WAIT_POLLS = 15;    // a month change that has not rendered yet
    var MAX_DATE_TRIES = 4;     // check-in clicks before giving up on the calendar

    var w = window, doc = document;
    if (w.__tbuAddClicked === undefined) w.__tbuAddClicked = false;
    if (w.__tbuAddWait === undefined) w.__tbuAddWait = 0;
    if (w.__tbuCheckin === undefined) w.__tbuCheckin = false;
    if (w.__tbuCheckout === undefined) w.__tbuCheckout = false;
    if (w.__tbuCiTries === undefined) w.__tbuCiTries = 0;
    if (w.__tbuCiDead === undefined) w.__tbuCiDead = 0;
    if (w.__tbuSeedDone === undefined) w.__tbuSeedDone = null;
    if (w.__tbuSeedWait === undefined) w.__tbuSeedWait = 0;

    var MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august",
                  "september", "october", "november", "december"];

    // ---- days ----
    function parseDay(text) {
      var t = String(text || "").replace(/\s+/g, " ").trim();
      var m = /^([A-Za-z]+)\.? (\d{1,2}),? (\d{4})$/.exec(t);
      if (m) {
        var name = m[1].toLowerCase();
        for (var i = 0; i < 12; i++) {
          if (MONTHS[i] === name || (name.length >= 3 && MONTHS[i].indexOf(name) === 0)) {
            return valid({ y: +m[3], m: i + 1, d: +m[2] });
          }
        }
        return null;
      }
      m = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(t);
      if (m) return valid({ y: +m[3], m: +m[1], d: +m[2] });
      m = /^(\d{4})-(\d{2})-(\d{2})/.exec(t);
      if (m) return valid({ y: +m[1], m: +m[2], d: +m[3] });
      return null;
    }
    function valid(day) {
      var t = new Date(Date.UTC(day.y, day.m - 1, day.d));
      return t.getUTCFullYear() === day.y && t.getUTCMonth() === day.m - 1 && t.getUTCDate() === day.d ? day : null;
    }
    function key(day) { return day.y * 10000 + day.m * 100 + day.d; }
    function same(a, b) { return !!a && !!b && key(a) === key(b); }
    // The day a calendar cell stands for: its data-date, or a long date in its label.
    var LABEL_DAY = /(january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sep|sept|oct|nov|dec)\.? (\d{1,2}), (\d{4})/i;
    function cellDay(el) {
      var own = el.getAttribute("data-date") || el.getAttribute("data-day");
      if (own) {
        var d = parseDay(own);
        if (d) return d;
      }
      var m = LABEL_DAY.exec(String(el.getAttribute("aria-label") || "").replace(/\s+/g, " "));
      return m ? parseDay(m[1] + " " + m[2] + ", " + m[3]) : null;
    }

    // ---- elements ----
    function shown(el) {
      if (!el || !el.isConnected || !el.getClientRects || el.getClientRects().length === 0) return false;
      var st = w.getComputedStyle(el);
      return st.visibility !== "hidden" && st.display !== "none";
    }
    function disabled(el) {
      if (el.disabled || el.getAttribute("aria-disabled") === "true") return true;
      var fs = el.closest ? el.closest("fieldset[disabled]") : null;
      return !!fs;
    }
    function busy(el) {
      return !!(el && (el.getAttribute("aria-busy") === "true" ||
        (el.closest && el.closest("[aria-busy='true']"))));
    }
    function textOf(el) { return String((el && (el.innerText || el.textContent)) || "").replace(/\s+/g, " ").trim(); }
    // Whether a control's accessible label, text or value reads as `pattern` (and not `refuse`).
    function reads(el, pattern, refuse) {
      var names = [String(el.getAttribute("aria-label") || "").replace(/\s+/g, " ").trim(), textOf(el),
                   String(el.value || "").trim()];
      var hit = false;
      for (var i = 0; i < names.length; i++) {
        if (!names[i]) continue;
        if (refuse && refuse.test(names[i])) return false;
        if (pattern.test(names[i])) hit = true;
      }
      return hit;
    }
    // Only the site's own controls are pressed: never a link that leaves the origin, never a
    // control that is hidden, disabled or inside something busy.
    function usable(el) {
      if (!shown(el) || disabled(el) || busy(el)) return false;
      if (el.tagName === "A") {
        var href = el.getAttribute("href");
        if (href && !/^#/.test(href)) {
          try {
            if (new URL(el.href, location.href).origin !== location.origin) return false;
          } catch (e) { return false; }
        }
      }
      return true;
    }
    function press(el) {
      if (!usable(el)) return false;
      el.click();
      return true;
    }
    function buttons(scope, pattern, refuse) {
      var all = (scope || doc).querySelectorAll("button, [role='button'], a, input[type='button'], input[type='submit']");
      var out = [];
      for (var i = 0; i < all.length; i++) {
        if (reads(all[i], pattern, refuse) && shown(all[i])) out.push(all[i]);
      }
      return out;
    }
    function shownDialogs() {
      var all = doc.querySelectorAll("[role='dialog'], [role='alertdialog'], [aria-modal='true'], dialog[open], .modal");
      var out = [];
      for (var i = 0; i < all.length; i++) if (shown(all[i])) out.push(all[i]);
      return out;
    }

    // ---- what the page is ----
    var path = location.pathname;
    function onCampsitePage() {
      var m = /\/camping\/campsites\/([^\/?#]+)\/?$/i.exec(path);
      if (!m) return false;
      return !WANT_SITE || decodeURIComponent(m[1]) === WANT_SITE;
    }
    function onCartPage() {
      return /\/cart\/?$|\/orderdetails\/?$|\/checkout\b/i.test(path);
    }
    function securityCheck() {
      if (/security-check|captcha|challenge/i.test(path)) return true;
      // An invisible score badge sits on many ordinary pages; only a challenge on show counts.
      var frames = doc.querySelectorAll("iframe");
      for (var i = 0; i < frames.length; i++) {
        var src = String(frames[i].getAttribute("src") || "") + " " + String(frames[i].getAttribute("title") || "");
        if (/captcha|turnstile|challenge/i.test(src) && !/size=invisible/i.test(src) && shown(frames[i])) return true;
      }
      var widgets = doc.querySelectorAll(".g-recaptcha, .h-captcha, .cf-turnstile, #challenge-form, #px-captcha");
      for (var k = 0; k < widgets.length; k++) {
        if (widgets[k].getAttribute("data-size") !== "invisible" && shown(widgets[k])) return true;
      }
      var heads = doc.querySelectorAll("title, h1, h2");
      for (var h = 0; h < heads.length; h++) {
        if (/security check|verify (that )?you are (a )?human|are you a robot|unusual traffic/i.test(textOf(heads[h]))) return true;
      }
      return false;
    }
    function signInWall() {
      if (/\/(log-?in|sign-?in)\b/i.test(path)) return true;
      var pw = doc.querySelectorAll("input[type='password']");
      for (var i = 0; i < pw.length; i++) if (shown(pw[i])) return true;
      return false;
    }
    function accessiblePrompt() {
      var dl = shownDialogs();
      for (var i = 0; i < dl.length; i++) {
        var t = textOf(dl[i]);
        if (/accessib/i.test(t) && /qualif|confirm|eligib|disabilit/i.test(t)) return dl[i];
      }
      return null;
    }
    // The site's own words after a click: notices, alerts and toasts.
    function notices() {
      var all = doc.querySelectorAll("[role='alert'], [role='status'], [aria-live='assertive'], [aria-live='polite'], .alert, .toast, .notification, [class*='error' i], [class*='notice' i]");
      var out = [];
      for (var i = 0; i < all.length; i++) if (shown(all[i])) out.push(textOf(all[i]));
      return out.join(" | ");
    }

    // ---- the booking widget ----
    function dateInput(which) {
      var names = which === "in"
        ? ["start-date", "startdate", "start_date", "checkin", "check-in", "check_in", "arrival"]
        : ["end-date", "enddate", "end_date", "checkout", "check-out", "check_out", "departure"];
      var spoken = which === "in" ? ["check in", "check-in", "arrival", "start date"]
        : ["check out", "check-out", "departure", "end date"];
      var parts = [];
      for (var n = 0; n < names.length; n++) {
        parts.push("input[id*='" + names[n] + "' i]", "input[name*='" + names[n] + "' i]");
      }
      for (var p = 0; p < spoken.length; p++) {
        parts.push("input[aria-label*='" + spoken[p] + "' i]", "input[placeholder*='" + spoken[p] + "' i]");
      }
      var sel = parts.join(", ");
      var all = doc.querySelectorAll(sel);
      for (var i = 0; i < all.length; i++) {
        if (all[i].type !== "hidden" && all[i].type !== "checkbox" && shown(all[i])) return all[i];
      }
      return null;
    }
    function calendar() {
      var roots = doc.querySelectorAll("[class*='availability-calendar' i], [class*='calendar' i], [class*='datepicker' i], [class*='DayPicker'], [role='application']");
      for (var i = 0; i < roots.length; i++) {
        if (shown(roots[i]) && roots[i].querySelector("[data-date], [aria-label]")) return roots[i];
      }
      var grid = doc.querySelector("[role='grid']");
      return grid && shown(grid) ? grid : null;
    }
    function cells(cal) {
      var all = cal.querySelectorAll("button[data-date], button[aria-label], td[aria-label], [role='button'][aria-label], [role='gridcell'][aria-label], td[data-date], [role='gridcell'][data-date]");
      var out = [];
      for (var i = 0; i < all.length; i++) {
        var day = cellDay(all[i]);
        if (day && shown(all[i])) out.push({ el: all[i], day: day });
      }
      return out;
    }
    function cellFor(list, day) {
      for (var i = 0; i < list.length; i++) if (same(list[i].day, day)) return list[i].el;
      return null;
    }
    function closed(el) {
      if (disabled(el)) return true;
      var cls = String(el.className && el.className.baseVal !== undefined ? el.className.baseVal : el.className || "");
      if (/blocked|unavailable|reserved|booked|not-available|disabled/i.test(cls)) return true;
      return /not available|unavailable|reserved|booked|not selectable|blocked/i.test(String(el.getAttribute("aria-label") || ""));
    }
    function stillLoading(cal) {
      if (busy(cal) || cal.getAttribute("aria-busy") === "true") return true;
      var marks = cal.querySelectorAll("[role='progressbar'], [class*='spinner' i], [class*='loading' i]");
      for (var i = 0; i < marks.length; i++) if (shown(marks[i])) return true;
      // A live region is often always there; it counts only while it says it is loading.
      var live = cal.querySelectorAll("[role='status'], [aria-live]");
      for (var j = 0; j < live.length; j++) {
        if (shown(live[j]) && /loading|updating|checking/i.test(textOf(live[j]))) return true;
      }
      return false;
    }
    function bounds(list) {
      if (!list.length) return null;
      var lo = key(list[0].day), hi = lo;
      for (var i = 1; i < list.length; i++) {
        lo = Math.min(lo, key(list[i].day));
        hi = Math.max(hi, key(list[i].day));
      }
      return { lo: lo, hi: hi };
    }
    function shownRange(list) {
      var b = bounds(list);
      return b ? b.lo + "-" + b.hi : "";
    }
    // Moves the calendar one month toward a day outside the months on show; true when a click
    // was made. A day inside them that has no cell is left alone.
    function turnToward(cal, list, day) {
      var b = bounds(list);
      if (!b || (key(day) >= b.lo && key(day) <= b.hi)) return false;
      var later = key(day) > b.hi;
      var tries = later ? [/^next month$/i, /^(next|›|»|→|>)$/i] : [/^previous month$/i, /^(prev|previous|‹|«|←|<)$/i];
      for (var t = 0; t < tries.length; t++) {
        var found = buttons(cal, tries[t]);
        if (!found.length) found = buttons(doc, tries[t]);
        for (var f = 0; f < found.length; f++) if (press(found[f])) return true;
      }
      return false;
    }
    function addButton() {
      var found = buttons(doc, /^(\+ ?)?(add to cart|book now|add to reservation)$/i);
      for (var i = 0; i < found.length; i++) {
        if (found[i].closest && found[i].closest("[role='dialog'], [aria-modal='true']")) continue;
        return found[i];
      }
      // While busy the button may read "Adding…" instead.
      var busyOnes = buttons(doc, /^(adding|processing|loading)\b/i);
      return busyOnes.length ? busyOnes[0] : null;
    }
    // Warnings shown near the add control: its closest containers, up to a few levels out.
    function alertsNearAdd() {
      var out = [];
      var at = addButton() || doc.body;
      for (var up = 0; at && up < 5; up++, at = at.parentElement) {
        var all = at.querySelectorAll("[role='alert'], [aria-live='assertive'], .alert, [class*='error' i], [class*='warning' i]");
        for (var i = 0; i < all.length; i++) {
          var t = textOf(all[i]);
          // A long text is a region of the page, not a warning.
          if (t && t.length <= 400 && shown(all[i]) && out.indexOf(t) < 0) out.push(t);
        }
        if (out.length) break;
      }
      return out;
    }
    function working(btn) {
      if (!btn) return false;
      if (btn.getAttribute("aria-busy") === "true" || /^(adding|processing|loading)\b/i.test(textOf(btn))) return true;
      if (btn.querySelector("[class*='spinner' i], [role='progressbar']")) return true;
      return false;
    }

    // The cart check, filled for the same campsite and stay.
    function cartNow() {
      return __CART_VERIFY__;
    }

    var inDay = parseDay(WANT_IN), outDay = parseDay(WANT_OUT);
    if (!inDay || !outDay || key(inDay) >= key(outDay)) return "no-dates-yet";
    if (!doc.body) return "checkin-loading";

    // ---- where the flow stands ----
    if (securityCheck()) return "captcha";
    if (signInWall()) return "need-login";
    if (onCartPage()) {
      var cart = cartNow();
      if (cart && cart.status === "held") return "added";
      if (cart && cart.status === "mismatch") return "cart-mismatch";
      return "cart-pending";
    }
    if (!onCampsitePage()) return "page-changed";

    var prompt = accessiblePrompt();
    if (prompt) {
      if (!ACCESSIBLE_OK) return "accessibility-hold";
      var boxes = prompt.querySelectorAll("input[type='checkbox']");
      for (var b = 0; b < boxes.length; b++) {
        if (!boxes[b].checked) {
          press(boxes[b]);
          return "accessibility-proceed";
        }
      }
      var go = buttons(prompt, /^(continue|proceed|confirm|yes|accept|i (confirm|qualify|understand))\b/i, /cancel|^no\b|back|close/i);
      for (var g = 0; g < go.length; g++) if (press(go[g])) break;
      return "accessibility-proceed";
    }

    var said = notices();
    var bodyText = textOf(doc.body);
    if (/don[\u2019']t match our format|dates you entered/i.test(bodyText)) return "date-error";
    if (/overlap|already have (a|an) (reservation|cart item|item)|one (site|reservation) per night/i.test(said)) return "add-refused-conflict";
    if (/no longer available|already been (reserved|booked)|someone else (may have )?(reserved|booked)|was just (reserved|booked)/i.test(said)) return "taken";

    if (w.__tbuAddClicked) {
      if (/added to (your )?cart|in your cart/i.test(said)) {
        // Some pages show the cart in place instead of moving to it.
        var inPlace = cartNow();
        if (inPlace && inPlace.status === "held") return "added";
        return "cart-pending";
      }
      if (working(addButton())) return "add-processing";
      // Any other warning that came up near the add since it was pressed is the site's answer:
      // a refusal in words this script does not know.
      var before = w.__tbuAlertsAtAdd || [];
      var now = alertsNearAdd();
      for (var a = 0; a < now.length; a++) {
        if (before.indexOf(now[a]) < 0 && !/added to (your )?cart|in your cart/i.test(now[a])) {
          w.__tbuAddError = now[a];
          return "add-error";
        }
      }
      w.__tbuAddWait++;
      return "add-waiting";
    }

    // ---- dates ----
    var ciInput = dateInput("in"), coInput = dateInput("out");
    var cal = calendar();
    if (!cal && !ciInput) return "checkin-loading";
    var showsIn = ciInput ? parseDay(ciInput.value) : null;
    var showsOut = coInput ? parseDay(coInput.value) : null;
    var rangeShown = ciInput && coInput ? same(showsIn, inDay) && same(showsOut, outDay) : false;

    if (SEEDED && w.__tbuSeedDone === null) {
      if (rangeShown) {
        w.__tbuSeedDone = true;
        w.__tbuCheckin = { st: "ok" };
        w.__tbuCheckout = { st: "ok" };
        return "seed-ready";
      }
      if (showsIn || showsOut) {
        w.__tbuSeedDone = false;
        return "seed-wrong-dates";
      }
      if (!ciInput) return "checkin-loading";
      if (w.__tbuSeedWait < SEED_WAIT_POLLS) {
        w.__tbuSeedWait++;
        return "seed-waiting";
      }
      w.__tbuSeedDone = false;
      return "seed-lost";
    }

    var ci = w.__tbuCheckin, co = w.__tbuCheckout;
    var datesSet = (ciInput && coInput) ? rangeShown : (ci && ci.st === "ok" && co && co.st === "ok");

    if (datesSet) {
      // The site shows exactly the stay: press add once it is ready for it.
      var add = addButton();
      if (!add || !usable(add) || working(add) || (cal && busy(cal))) return "waiting";
      w.__tbuAlertsAtAdd = alertsNearAdd();
      press(add);
      w.__tbuAddClicked = true;
      w.__tbuAddWait = 0;
      return "clicked-add";
    }

    // A stay the page once showed has gone (the site reset its range): pick again.
    if (ci && ci.st === "ok" && co && co.st === "ok") {
      w.__tbuCheckin = ci = false;
      w.__tbuCheckout = co = false;
    }

    var list = cal ? cells(cal) : [];

    // Check-in.
    var ciDone = ci && ci.st === "ok";
    if (ci && ci.st === "picked") {
      if (ciInput ? same(showsIn, inDay) : (cellFor(list, inDay) && cellFor(list, inDay).getAttribute("aria-selected") === "true")) {
        w.__tbuCheckin = ci = { st: "ok" };
        w.__tbuCiDead = 0;
        ciDone = true;
      } else if ((cal && stillLoading(cal)) || ++ci.n < CONFIRM_POLLS) {
        // A calendar that is visibly working has not ignored the click.
        return "confirming-checkin";
      } else if (w.__tbuCiTries >= MAX_DATE_TRIES) {
        return "checkin-stuck";
      } else {
        w.__tbuCheckin = ci = false;
      }
    }
    if (!ciDone) {
      if (ci && ci.st === "nav") {
        if (cal && shownRange(list) === ci.from && ++ci.n < NAV_WAIT_POLLS) return "checkin-loading";
        w.__tbuCheckin = ci = false;
      }
      if (!cal || stillLoading(cal)) return "checkin-loading";
      // Other dates on show (an old search): clear them first where the site offers it.
      if ((showsIn && !same(showsIn, inDay)) || (showsOut && !same(showsOut, outDay))) {
        var clear = buttons(doc, /^clear( dates| selection)?$/i);
        for (var c = 0; c < clear.length; c++) if (press(clear[c])) return "checkin-loading";
      }
      var inCell = cellFor(list, inDay);
      if (!inCell) {
        var from = shownRange(list);
        if (turnToward(cal, list, inDay)) w.__tbuCheckin = { st: "nav", n: 0, from: from };
        return "checkin-loading";
      }
      if (closed(inCell)) {
        w.__tbuCiDead++;
        return w.__tbuCiDead >= DEAD_POLLS ? "checkin-gone" : "checkin-loading";
      }
      w.__tbuCiDead = 0;
      if (!press(inCell)) return "checkin-loading";
      w.__tbuCiTries++;
      w.__tbuCheckin = { st: "picked", n: 0 };
      return "picked-checkin";
    }

    // Check-out, once the check-in shows.
    if (co && co.st === "picked") {
      if (ciInput && showsIn && !same(showsIn, inDay) || (ciInput && !showsIn)) {
        // The site took the click as a new check-in: the range reset itself.
        if (w.__tbuCiTries >= MAX_DATE_TRIES) return "range-broken";
        w.__tbuCheckin = false;
        w.__tbuCheckout = false;
        return "checkin-loading";
      }
      var outConfirmed = coInput ? same(showsOut, outDay)
        : (cellFor(list, outDay) && cellFor(list, outDay).getAttribute("aria-selected") === "true");
      if (outConfirmed) {
        w.__tbuCheckout = { st: "ok" };
        return "waiting";
      }
      if ((cal && stillLoading(cal)) || ++co.n < CONFIRM_POLLS) return "waiting";
      w.__tbuCheckout = co = false;
    }
    if (co && co.st === "nav") {
      if (cal && shownRange(list) === co.from && ++co.n < NAV_WAIT_POLLS) return "settling";
      w.__tbuCheckout = co = false;
    }
    if (!cal || stillLoading(cal)) return "settling";
    var outCell = cellFor(list, outDay);
    if (!outCell) {
      var shownFrom = shownRange(list);
      if (turnToward(cal, list, outDay)) w.__tbuCheckout = { st: "nav", n: 0, from: shownFrom };
      return "no-checkout-cell";
    }
    if (closed(outCell)) {
      w.__tbuCiDead++;
      return w.__tbuCiDead >= DEAD_POLLS ? "checkout-blocked" : "settling";
    }
    w.__tbuCiDead = 0;
    if (!press(outCell)) return "settling";
    w.__tbuCheckout = { st: "picked", n: 0 };
    return "picked-checkout";
  } catch (e) {
    return null;
  }
})()
