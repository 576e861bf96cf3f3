(function () {
  // Grab snapshot: one line describing the page's booking state, for stall dumps and for the
  // driver's frozen-page check. It changes whenever the booking state does (address, loading,
  // dates shown, the stay's calendar cells, the add-to-cart button, notices, dialogs, the cart
  // and its countdown) and reads nothing that the fill script itself keeps.
  try {
    var WANT_IN = String(__CHECKIN__ || "");
    var WANT_OUT = String(__CHECKOUT__ || "");
    var doc = document;
    var MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august",
                  "september", "october", "november", "december"];

    function parseDay(text) {
      var m = /^([A-Za-z]+)\.? (\d{1,2}),? (\d{4})$/.exec(String(text || "").replace(/\s+/g, " ").trim());
      if (!m) return null;
      var name = m[1].toLowerCase();
      for (var i = 0; i < 12; i++) {
        if (MONTHS[i] === name || (name.length >= 3 && MONTHS[i].indexOf(name) === 0)) {
          return { y: +m[3], m: i + 1, d: +m[2] };
        }
      }
      return null;
    }
    function pad(n) { return (n < 10 ? "0" : "") + n; }
    function shown(el) {
      if (!el || !el.getClientRects || el.getClientRects().length === 0) return false;
      var st = window.getComputedStyle(el);
      return st.visibility !== "hidden" && st.display !== "none";
    }
    function textOf(el) { return String((el && (el.innerText || el.textContent)) || "").replace(/\s+/g, " ").trim(); }
    function clip(s, n) { s = String(s); return s.length > n ? s.slice(0, n) + "…" : s; }
    function flags(el) {
      if (!el) return "none";
      var f = [];
      if (el.disabled || el.getAttribute("aria-disabled") === "true") f.push("off");
      if (el.getAttribute("aria-busy") === "true") f.push("busy");
      if (el.getAttribute("aria-selected") === "true") f.push("sel");
      var cls = String(el.className || "");
      var m = cls.match(/blocked|unavailable|reserved|selected|in-range/gi);
      if (m) f.push(m.join("+").toLowerCase());
      return f.length ? f.join(",") : "on";
    }
    // A calendar cell for a day: its data-date, or a label naming the long date.
    function cellFor(day) {
      if (!day) return null;
      var iso = day.y + "-" + pad(day.m) + "-" + pad(day.d);
      var byDate = doc.querySelector("[data-date='" + iso + "']");
      if (byDate) return byDate;
      var long = MONTHS[day.m - 1].charAt(0).toUpperCase() + MONTHS[day.m - 1].slice(1) + " " + day.d + ", " + day.y;
      var labelled = doc.querySelectorAll("[aria-label]");
      for (var i = 0; i < labelled.length; i++) {
        if (String(labelled[i].getAttribute("aria-label")).indexOf(long) >= 0) return labelled[i];
      }
      return null;
    }

    var out = [location.pathname + location.search, doc.readyState];
    if (!doc.body) return out.concat(["no-body"]).join(" | ");

    var inputs = doc.querySelectorAll("input");
    var values = [];
    for (var i = 0; i < inputs.length && values.length < 6; i++) {
      var t = inputs[i].type;
      if (t === "hidden" || t === "password" || !shown(inputs[i])) continue;
      values.push((inputs[i].id || inputs[i].name || t) + "=" + (t === "checkbox" ? inputs[i].checked : clip(inputs[i].value, 24)));
    }
    out.push("inputs:" + values.join(","));

    var busyNow = doc.querySelectorAll("[aria-busy='true']").length;
    var loading = doc.querySelectorAll("[role='progressbar'], [class*='spinner' i], [class*='loading' i]");
    var loadingShown = 0;
    for (var l = 0; l < loading.length; l++) if (shown(loading[l])) loadingShown++;
    out.push("busy=" + busyNow + " loading=" + loadingShown);

    var captions = doc.querySelectorAll("[class*='caption' i], [class*='month' i] h2, [class*='month' i] h3");
    var months = [];
    for (var c = 0; c < captions.length && months.length < 3; c++) {
      var ct = textOf(captions[c]);
      if (ct && ct.length < 30) months.push(ct);
    }
    out.push("months:" + months.join(","));
    out.push("in:" + flags(cellFor(parseDay(WANT_IN))) + " out:" + flags(cellFor(parseDay(WANT_OUT))));

    var buttons = doc.querySelectorAll("button, [role='button']");
    for (var b = 0; b < buttons.length; b++) {
      var bt = textOf(buttons[b]);
      if (/add to cart|book now|adding|processing/i.test(bt) && shown(buttons[b])) {
        out.push("add:" + clip(bt, 20) + "(" + flags(buttons[b]) + ")");
        break;
      }
    }

    var said = [];
    var notes = doc.querySelectorAll("[role='alert'], [role='status'], [aria-live], .toast, .alert");
    for (var n = 0; n < notes.length && said.length < 4; n++) {
      var nt = textOf(notes[n]);
      if (nt && shown(notes[n])) said.push(clip(nt, 80));
    }
    out.push("said:" + said.join(" / "));

    var dialogs = doc.querySelectorAll("[role='dialog'], [role='alertdialog'], [aria-modal='true'], dialog[open]");
    var shownDialogs = [];
    for (var d = 0; d < dialogs.length; d++) {
      if (shown(dialogs[d])) shownDialogs.push(clip(textOf(dialogs[d].querySelector("h1, h2, h3") || dialogs[d]), 40));
    }
    if (shownDialogs.length) out.push("dialog:" + shownDialogs.join(" / "));
    if (doc.querySelector("input[type='password']")) out.push("password-field");
    var frames = doc.querySelectorAll("iframe");
    for (var f = 0; f < frames.length; f++) {
      var src = String(frames[f].getAttribute("src") || "");
      if (/captcha|challenge|turnstile/i.test(src)) { out.push("challenge-frame"); break; }
    }

    var items = doc.querySelectorAll("[class*='cart-item' i], [data-campsite-id]").length;
    var timers = doc.querySelectorAll("[role='timer'], [class*='timer' i], [class*='countdown' i]");
    var clock = "";
    for (var k = 0; k < timers.length && !clock; k++) {
      var m = /\d{1,2}:\d{2}(:\d{2})?/.exec(textOf(timers[k]));
      if (m && shown(timers[k])) clock = m[0];
    }
    if (items || clock) out.push("cart:" + items + (clock ? " " + clock : ""));
    out.push("h1:" + clip(textOf(doc.querySelector("h1")), 40));
    return out.join(" | ").slice(0, 1500);
  } catch (e) {
    return "diag-error: " + String((e && e.message) || e);
  }
})()
