// The single-page application of the imitation booking site. It renders from state the way a
// component framework does (whole regions replaced on every change), fetches everything late, and
// keeps its controls disabled while it is busy, so the page scripts meet a live site's timing.
//
// The server puts the per-test timing and the campsite's facts into window.__IMITATION__.

#include <string>

#include "tests/support/imitation_booking_site.h"

namespace tarnbell {

// Hands the web server the whole browser application as one string. The static is built on the
// first call, and the language makes that happen once even when several server threads ask
// together; later calls return a reference to the same text, so a caller need not copy it. The raw
// literal ends at the first closing parenthesis followed by APP and a quote, so that sequence must
// not appear in the JavaScript, while ordinary quotes and backslashes need no extra escaping.
const std::string& imitationBookingAppScript() {
    // In the script, route picks the page from the path and resets the state objects S and C.
    // Pages are drawn by replacing the root's whole content, so element references taken before a
    // render go stale. Dates are kept as zero-padded ISO text so that plain comparison orders
    // them. nightsFree leaves out its last day: with check-in 2031-07-10 chosen, 2031-07-12 can be
    // clicked when nights 10 and 11 are free, even if night 12 is reserved. clickDay sets S.busy
    // and redraws, which disables the days until selectBusyMs has passed.
    static const std::string script = R"APP(
(function () {
  "use strict";
  var CFG = window.__IMITATION__ || {};
  var root = document.getElementById("root");
  var MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
                "September", "October", "November", "December"];
  var DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
  var SESSION_KEY = "r1s_search_session";

  function pad(n) { return (n < 10 ? "0" : "") + n; }
  function iso(y, m, d) { return y + "-" + pad(m) + "-" + pad(d); }
  function parts(text) {
    var m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text || "");
    return m ? { y: +m[1], m: +m[2], d: +m[3] } : null;
  }
  function shift(text, days) {
    var p = parts(text);
    var t = new Date(Date.UTC(p.y, p.m - 1, p.d) + days * 86400000);
    return iso(t.getUTCFullYear(), t.getUTCMonth() + 1, t.getUTCDate());
  }
  function weekday(text) { var p = parts(text); return new Date(Date.UTC(p.y, p.m - 1, p.d)).getUTCDay(); }
  function longDay(text) {
    var p = parts(text);
    return DAYS[weekday(text)] + ", " + MONTHS[p.m - 1] + " " + p.d + ", " + p.y;
  }
  function shortDay(text) {
    var p = parts(text);
    return DAYS[weekday(text)].slice(0, 3) + ", " + MONTHS[p.m - 1].slice(0, 3) + " " + p.d + ", " + p.y;
  }
  function slashDay(text) { var p = parts(text); return pad(p.m) + "/" + pad(p.d) + "/" + p.y; }
  function fromSlash(text) {
    var m = /^\s*(\d{1,2})\/(\d{1,2})\/(\d{4})\s*$/.exec(text || "");
    return m ? iso(+m[3], +m[1], +m[2]) : null;
  }
  function esc(s) {
    return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }
  function later(ms, fn) { setTimeout(fn, Math.max(0, ms | 0)); }
  function api(method, url, body, done) {
    var init = { method: method, headers: {} };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    fetch(url, init).then(function (r) {
      return r.text().then(function (t) {
        var j = {};
        try { j = JSON.parse(t); } catch (e) {}
        done(r.status, j);
      });
    }).catch(function () { done(0, {}); });
  }
  function clock(seconds) {
    seconds = Math.max(0, seconds | 0);
    return Math.floor(seconds / 60) + ":" + pad(seconds % 60);
  }
  function header() {
    return '<header class="site-header"><a href="/">Recreation</a> ' +
      (CFG.signedIn ? '<span class="account" aria-label="My Account">My Account</span>' :
        '<a href="/log-in" class="log-in" role="button">Log In</a>') +
      ' <a href="/cart" class="cart-link">Cart</a></header>';
  }
  // The header follows the session as the real site's does once its API says it ended.
  function refreshHeader() {
    var el = root.querySelector(".site-header");
    if (el) el.outerHTML = header();
  }
  if (CFG.sessions) {
    setInterval(function () {
      api("GET", "/api/auth/session", undefined, function (status, j) {
        if (status === 200 && !!j.signedIn !== !!CFG.signedIn) {
          CFG.signedIn = !!j.signedIn;
          refreshHeader();
        }
      });
    }, 300);
  }

  // ---- campsite page ----

  var S = null;

  function monthOf(text) { return text.slice(0, 7); }
  function nextMonth(m) {
    var y = +m.slice(0, 4), mo = +m.slice(5, 7) + 1;
    if (mo > 12) { mo = 1; y++; }
    return y + "-" + pad(mo);
  }
  function prevMonth(m) {
    var y = +m.slice(0, 4), mo = +m.slice(5, 7) - 1;
    if (mo < 1) { mo = 12; y--; }
    return y + "-" + pad(mo);
  }
  function monthLoaded(m) { return !!S.loaded[m]; }
  function shownLoaded() { return monthLoaded(S.first) && monthLoaded(nextMonth(S.first)); }
  function free(day) { return S.avail[day] === "Available"; }
  function nightsFree(from, to) {
    for (var d = from; d < to; d = shift(d, 1)) { if (!free(d)) return false; }
    return true;
  }
  // Which days may be clicked: check-in days while no range is half made, and check-out days
  // (every night before them free) once a check-in is chosen.
  function selectable(day) {
    if (!monthLoaded(monthOf(day)) || S.busy || S.adding) return false;
    if (S.start && !S.end && day > S.start) {
      return nightsFree(S.start, day);
    }
    return free(day);
  }

  function loadMonth(m) {
    if (S.loaded[m] || S.loading[m]) return;
    S.loading[m] = true;
    api("GET", "/api/camps/availability/campsite/" + S.site + "/month?start_date=" + m + "-01", undefined,
      function (status, j) {
        S.loading[m] = false;
        if (status !== 200) return;
        var a = j.availabilities || {};
        for (var k in a) { S.avail[k.slice(0, 10)] = a[k]; }
        S.loaded[m] = true;
        afterAvailability();
        render();
      });
  }
  function loadShown() { loadMonth(S.first); loadMonth(nextMonth(S.first)); }

  // A range the page arrived with is dropped when its nights turn out not to be free.
  function afterAvailability() {
    if (S.start && S.end && monthLoaded(monthOf(S.start)) && monthLoaded(monthOf(shift(S.end, -1)))) {
      if (!nightsFree(S.start, S.end)) { S.start = null; S.end = null; }
    }
  }

  function campsitePage(site) {
    S = { site: site, first: CFG.firstMonth, avail: {}, loaded: {}, loading: {}, start: null,
          end: null, busy: false, adding: false, notice: null, toast: null, modal: null,
          accessibleConfirmed: false, accessibleBox: false };
    var arrived = null;
    if (CFG.preselected) {
      arrived = CFG.preselected;
    } else if (CFG.honourSearchSession) {
      try {
        var record = JSON.parse(window.localStorage.getItem(SESSION_KEY) || "null");
        if (record && record.checkin_time && record.checkout_time) {
          var a = fromSlash(record.checkin_time), b = fromSlash(record.checkout_time);
          if (a && b && a < b) arrived = [a, b];
        }
      } catch (e) {}
    }
    if (arrived) {
      S.start = arrived[0];
      S.end = arrived[1];
      S.first = monthOf(S.start);
    }
    render();
    loadShown();
  }

  function dayCell(day) {
    var loaded = monthLoaded(monthOf(day));
    var ok = selectable(day);
    var role = S.start && !S.end && day > S.start ? "check-out" : "check-in";
    var label;
    if (!loaded) {
      label = longDay(day) + ". Loading availability.";
    } else if (ok) {
      label = "Choose " + longDay(day) + " as your " + role + " date. It's available.";
    } else {
      label = longDay(day) + ". Not available.";
    }
    var cls = "rec-availability-date";
    if (loaded && !free(day) && !ok) cls += " blocked";
    var selected = day === S.start || day === S.end;
    if (selected) cls += " selected";
    if (S.start && S.end && day > S.start && day < S.end) cls += " in-range";
    return '<td role="presentation"><button type="button" class="' + cls + '" data-date="' + day +
      '" aria-label="' + esc(label) + '"' + (selected ? ' aria-selected="true"' : "") +
      (ok ? "" : ' disabled aria-disabled="true"') + ">" + (+day.slice(8, 10)) + "</button></td>";
  }

  function monthGrid(m) {
    var y = +m.slice(0, 4), mo = +m.slice(5, 7);
    var days = new Date(Date.UTC(y, mo, 0)).getUTCDate();
    var lead = weekday(iso(y, mo, 1));
    var html = '<div class="cal-month"><h3 class="cal-caption">' + MONTHS[mo - 1] + " " + y +
      '</h3><table role="grid"><thead><tr>';
    for (var w = 0; w < 7; w++) html += "<th>" + DAYS[w].slice(0, 2) + "</th>";
    html += "</tr></thead><tbody><tr>";
    var col = 0;
    for (; col < lead; col++) html += "<td></td>";
    for (var d = 1; d <= days; d++) {
      if (col === 7) { html += "</tr><tr>"; col = 0; }
      html += dayCell(iso(y, mo, d));
      col++;
    }
    for (; col < 7; col++) html += "<td></td>";
    return html + "</tr></tbody></table></div>";
  }

  function renderCampsite() {
    var loaded = shownLoaded();
    var busy = !loaded || S.busy;
    var canAdd = S.start && S.end && !S.busy && !S.adding && loaded;
    var html = header() + '<main class="campsite-page"><h1>Site ' + esc(CFG.siteName) + " (" +
      esc(CFG.loopName) + ")</h1>" +
      '<p class="campsite-facts">Standard nonelectric site. Reservations required.</p>' +
      '<section class="booking-widget" aria-label="Booking">' +
      '<div class="date-range"><label for="campsite-start-date">Check In</label>' +
      '<input id="campsite-start-date" aria-label="Check In" placeholder="mm/dd/yyyy" readonly value="' +
      (S.start ? slashDay(S.start) : "") + '">' +
      '<label for="campsite-end-date">Check Out</label>' +
      '<input id="campsite-end-date" aria-label="Check Out" placeholder="mm/dd/yyyy" readonly value="' +
      (S.end ? slashDay(S.end) : "") + '">' +
      (S.start || S.end ? '<button type="button" class="clear-dates" data-act="clear">Clear Dates</button>' : "") +
      "</div>" +
      '<div class="rec-availability-calendar" aria-busy="' + (busy ? "true" : "false") + '">' +
      '<div class="cal-nav"><button type="button" data-act="prev" aria-label="Previous month"' +
      (S.busy ? " disabled" : "") + ">&lsaquo;</button>" +
      '<button type="button" data-act="next" aria-label="Next month"' + (S.busy ? " disabled" : "") +
      ">&rsaquo;</button></div>" + monthGrid(S.first) + monthGrid(nextMonth(S.first)) +
      (loaded ? "" : '<p class="cal-status" role="status">Loading availability…</p>') + "</div>" +
      (S.notice ? '<div class="booking-notice" role="alert">' + esc(S.notice) + "</div>" : "") +
      (S.toast ? '<div class="toast" role="status">' + esc(S.toast) + "</div>" : "") +
      (S.adding
        ? '<button type="button" class="add-to-cart" disabled aria-busy="true"><span class="spinner" role="progressbar" aria-label="Adding"></span> Adding…</button>'
        : '<button type="button" class="add-to-cart" data-act="add"' + (canAdd ? "" : " disabled") +
          ">Add to Cart</button>") +
      "</section></main>";
    if (S.modal === "accessible") {
      html += '<div class="modal" role="dialog" aria-modal="true" aria-labelledby="acc-title">' +
        '<h2 id="acc-title">Accessible Campsite</h2><p>This campsite is an accessible site, ' +
        "reserved for visitors with disabilities. Please confirm that you, or someone in your " +
        "party, qualify to use it.</p><label><input type=\"checkbox\" data-act=\"acc-box\"" +
        (S.accessibleBox ? " checked" : "") + "> I confirm that I or a member of my party " +
        'qualifies</label><button type="button" data-act="acc-cancel">Cancel</button>' +
        '<button type="button" data-act="acc-continue"' + (S.accessibleBox ? "" : " disabled") +
        ">Continue</button></div>";
    } else if (S.modal === "signin") {
      html += '<div class="modal" role="dialog" aria-modal="true" aria-labelledby="signin-title">' +
        '<h2 id="signin-title">Sign In</h2><p>Please sign in to add items to your cart.</p>' +
        '<label>Email <input type="email" name="email"></label>' +
        '<label>Password <input type="password" name="password"></label>' +
        '<button type="button" data-act="signin-close">Cancel</button>' +
        '<button type="button">Log In</button></div>';
    }
    root.innerHTML = html;
  }

  function clickDay(day) {
    if (!selectable(day)) return;
    S.busy = true;
    render();
    later(CFG.selectBusyMs, function () {
      S.busy = false;
      if (!S.start || S.end || day <= S.start) {
        S.start = day;
        S.end = null;
      } else if (nightsFree(S.start, day)) {
        S.end = day;
      } else {
        S.start = day;
        S.end = null;
      }
      S.notice = null;
      render();
    });
  }

  function addToCart() {
    if (!(S.start && S.end) || S.busy || S.adding || !shownLoaded()) return;
    if (CFG.accessibleSite && !S.accessibleConfirmed) {
      S.modal = "accessible";
      S.accessibleBox = false;
      render();
      return;
    }
    S.adding = true;
    S.notice = null;
    render();
    api("POST", "/api/cart/items", { campsite_id: S.site, start_date: S.start, end_date: S.end },
      function (status, j) {
        S.adding = false;
        if (status === 200) {
          S.toast = "Added to your cart";
          render();
          later(CFG.afterAddNavigateMs, function () {
            history.pushState({}, "", "/camping/reservations/orderdetails?id=" + encodeURIComponent(j.order_id || ""));
            route();
          });
          return;
        }
        if (status === 401) { S.modal = "signin"; render(); return; }
        if (status === 403 && j.redirect) { location.assign(j.redirect); return; }
        if (j.code === "SITE_TAKEN") {
          for (var d = S.start; d < S.end; d = shift(d, 1)) S.avail[d] = "Reserved";
        }
        S.notice = j.message || "Something went wrong. Please try again.";
        render();
      });
  }

  function campsiteClick(act, target) {
    if (act === "add") addToCart();
    else if (act === "clear") { if (!S.busy) { S.start = null; S.end = null; render(); } }
    else if (act === "next") { if (!S.busy) { S.first = nextMonth(S.first); render(); loadShown(); } }
    else if (act === "prev") { if (!S.busy) { S.first = prevMonth(S.first); render(); loadShown(); } }
    else if (act === "acc-box") { S.accessibleBox = !!target.checked; render(); }
    else if (act === "acc-cancel") { S.modal = null; render(); }
    else if (act === "acc-continue") {
      if (S.accessibleBox) { S.modal = null; S.accessibleConfirmed = true; addToCart(); }
    } else if (act === "signin-close") { S.modal = null; render(); }
  }

  // ---- order and cart pages ----

  var C = null;

  function cartPage(kind) {
    C = { kind: kind, items: null, fetchedAt: 0, extending: false };
    render();
    api("GET", "/api/cart", undefined, function (status, j) {
      C.items = status === 200 ? (j.items || []) : [];
      C.fetchedAt = Date.now();
      render();
    });
  }
  function remaining(item) {
    return item.remaining_seconds - Math.floor((Date.now() - C.fetchedAt) / 1000);
  }
  function renderCart() {
    var title = C.kind === "order" ? "Order Details" : "Shopping Cart";
    var html = header() + '<main class="cart-page"><h1>' + title + "</h1>";
    if (C.items === null) {
      html += '<p class="cart-loading" role="status">Loading your cart…</p>';
    } else if (C.items.length === 0) {
      html += '<p class="cart-empty">Your cart is empty.</p>';
    } else {
      var least = Infinity;
      html += '<ul class="cart-items">';
      C.items.forEach(function (item) {
        least = Math.min(least, remaining(item));
        var nights = Math.round((Date.UTC(+item.end_date.slice(0, 4), +item.end_date.slice(5, 7) - 1, +item.end_date.slice(8, 10)) -
          Date.UTC(+item.start_date.slice(0, 4), +item.start_date.slice(5, 7) - 1, +item.start_date.slice(8, 10))) / 86400000);
        html += '<li class="cart-item" data-campsite-id="' + esc(item.campsite_id) + '"><a href="/camping/campsites/' +
          esc(item.campsite_id) + '">Site ' + esc(item.site_name) + ", " + esc(item.loop_name) + "</a>" +
          '<div class="cart-item-dates">' + shortDay(item.start_date) + " – " + shortDay(item.end_date) +
          "</div><div>" + nights + (nights === 1 ? " night" : " nights") + "</div></li>";
      });
      html += "</ul>";
      html += '<div class="cart-timer" role="timer" aria-label="Time remaining">Your items are held for ' +
        '<strong class="cart-timer-clock">' + clock(least) + "</strong></div>";
      if (C.kind === "cart" && least <= CFG.extendOfferSeconds) {
        html += '<button type="button" class="extend" data-act="extend" aria-label="Add Five Minutes"' +
          (C.extending ? " disabled" : "") + ">+ Add Five Minutes</button>";
      }
      if (C.kind === "order") {
        html += '<section class="order-form"><label>Number of Occupants <input type="text" value="0"></label>' +
          '<button type="button" class="proceed">Proceed to Cart</button></section>';
      }
    }
    root.innerHTML = html + "</main>";
  }
  function cartClick(act) {
    if (act !== "extend" || C.extending) return;
    C.extending = true;
    render();
    api("POST", "/api/cart/extend", {}, function (status, j) {
      C.extending = false;
      if (status === 200) { C.items = j.items || C.items; C.fetchedAt = Date.now(); }
      render();
    });
  }

  // ---- other pages ----

  function renderSignInPage() {
    root.innerHTML = header() + '<main class="sign-in"><h1>Sign In</h1>' +
      '<form class="sign-in-form" novalidate>' +
      '<label for="email">Email</label><input id="email" type="email" name="email" autocomplete="username">' +
      '<label for="password">Password</label><input id="password" type="password" name="password" autocomplete="current-password">' +
      '<div class="sign-in-error" role="alert" hidden></div>' +
      '<button type="submit" class="sign-in-submit">Log In</button></form></main>';
  }
  function submitSignIn(form) {
    var button = form.querySelector(".sign-in-submit");
    var error = form.querySelector(".sign-in-error");
    if (button.disabled) return;
    button.disabled = true;
    error.hidden = true;
    api("POST", "/api/auth/login", { email: form.email.value, password: form.password.value },
      function (status, j) {
        if (status === 200) { location.assign("/"); return; }
        button.disabled = false;
        error.textContent = j.message || "Something went wrong. Please try again.";
        error.hidden = false;
      });
  }
  // A page outside the booking flow with an add-to-cart button of its own.
  function renderOtherPage() {
    root.innerHTML = header() + '<main class="campground-page"><h1>Campground</h1>' +
      '<p>Choose a campsite to see its dates.</p>' +
      '<button type="button" class="add-to-cart" data-act="other-add">Add to Cart</button></main>';
  }

  var page = "";
  function render() {
    if (page === "campsite") renderCampsite();
    else if (page === "order" || page === "cart") renderCart();
  }
  function route() {
    var path = location.pathname;
    var m = /^\/camping\/campsites\/([^\/?#]+)\/?$/.exec(path);
    S = null;
    C = null;
    if (m) { page = "campsite"; campsitePage(decodeURIComponent(m[1])); }
    else if (/^\/camping\/reservations\/orderdetails\/?$/.test(path)) { page = "order"; cartPage("order"); }
    else if (/^\/cart\/?$/.test(path)) { page = "cart"; cartPage("cart"); }
    else if (/^\/log-in\/?$/.test(path)) { page = "sign-in"; renderSignInPage(); }
    else { page = "other"; renderOtherPage(); }
  }

  root.addEventListener("click", function (e) {
    var el = e.target && e.target.closest ? e.target.closest("[data-act], [data-date]") : null;
    if (!el || el.disabled) return;
    if (page === "campsite") {
      if (el.hasAttribute("data-date") && !el.hasAttribute("data-act")) clickDay(el.getAttribute("data-date"));
      else campsiteClick(el.getAttribute("data-act"), el);
    } else if (page === "cart") {
      cartClick(el.getAttribute("data-act"));
    } else if (page === "other" && el.getAttribute("data-act") === "other-add") {
      api("POST", "/api/cart/items", { campsite_id: "other", start_date: "", end_date: "" }, function () {});
    }
  });
  root.addEventListener("submit", function (e) {
    if (page === "sign-in" && e.target && e.target.classList.contains("sign-in-form")) {
      e.preventDefault();
      submitSignIn(e.target);
    }
  });
  window.addEventListener("popstate", route);
  // The countdown ticks once a second, as the real one does.
  setInterval(function () {
    if (C && C.items && C.items.length) render();
  }, 1000);

  // A site that draws its pages (header included) some time after the page has loaded.
  if (CFG.drawDelayMs > 0) setTimeout(route, CFG.drawDelayMs); else route();
})();
)APP";
    // The keys the script reads from window.__IMITATION__ and the addresses it fetches must match
    // those the server writes and answers. After an add it acts on the status: 200 shows a toast
    // and moves to the order page after afterAddNavigateMs, 401 opens the sign-in dialog, 403 with
    // a redirect leaves the page, and other answers show a notice. The cart counts down from
    // remaining_seconds by the time since its own fetch: 100 seconds fetched 12.5 seconds ago
    // leaves 88, drawn as 1:28.
    return script;
}

}  // namespace tarnbell
