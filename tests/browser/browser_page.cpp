/*
 * Drives a Qt WebEngine page as if it were synchronous: loading and script runs start an
 * asynchronous engine call, then spin a local event loop until the callback or a timer ends it.
 * Scripts are wrapped so that an exception comes back as a value, which readEvaluation unpacks and
 * text narrows to strings. The pump helpers run the same thread's event loop for page changes that
 * have no callback to wait on.
 */
#include "tests/browser/browser_page.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <chrono>
#include <string>

#include "shell/browser/script_answer.h"

namespace tarnbell {

BrowserPage::BrowserPage()
    : profile_(std::make_unique<QWebEngineProfile>()),  // no name: off the record
      page_(std::make_unique<QWebEnginePage>(profile_.get())) {
    // With no HTTP cache, a repeated load asks the server again instead of reusing an earlier
    // response.
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
}

BrowserPage::~BrowserPage() {
    // The page must go before its profile.
    page_.reset();
    profile_.reset();
}

bool BrowserPage::load(const std::string& url, int timeoutMs) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    auto result = std::make_shared<std::optional<bool>>();
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto connection = QObject::connect(page_.get(), &QWebEnginePage::loadFinished, &loop,
                                             [&loop, result](bool ok) {
                                                 *result = ok;
                                                 loop.quit();
                                             });
    page_->load(QUrl(QString::fromStdString(url)));
    timer.start(timeoutMs);
    // A quit() sent before exec() is lost, so if the signal had already arrived, entering the loop
    // would sit out the whole time-out.
    if (!result->has_value()) {
        loop.exec();
    }
    QObject::disconnect(connection);
    // A time-out leaves the optional empty and so reads as false, the same as a failed load.
    return result->value_or(false);
}

BrowserPage::Evaluation BrowserPage::run(const std::string& script, int timeoutMs) {
    struct Shared {
        bool done = false;
        QVariant value;
    };
    auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The callback may come after a time-out, when the loop is gone: it touches only `shared`.
    QEventLoop* loopPtr = &loop;
    // Cleared once the wait is over; a late callback then sees false and skips the pointer to the
    // destroyed loop.
    auto alive = std::make_shared<bool>(true);
    page_->runJavaScript(QString::fromStdString(wrapForEvaluation(script)), SCRIPT_WORLD,
                         [shared, alive, loopPtr](const QVariant& v) {
                             shared->done = true;
                             shared->value = v;
                             if (*alive) {
                                 loopPtr->quit();
                             }
                         });
    timer.start(timeoutMs);
    if (!shared->done) {
        loop.exec();
    }
    *alive = false;
    // A time-out is reported as answered == false, which keeps it apart from a script that
    // finished with undefined: answered, with a null value.
    if (!shared->done) {
        return Evaluation{};
    }
    return readEvaluation(shared->value);
}

BrowserPage::Evaluation readEvaluation(const QVariant& answer) {
    const ScriptAnswer read = tarnbell::unwrapEvaluation(answer);
    BrowserPage::Evaluation out;
    out.answered = true;
    out.threw = read.threw;
    out.error = read.error.message;
    out.value = read.value;
    return out;
}

std::optional<std::string> BrowserPage::text(const std::string& script) {
    const Evaluation e = run(script);
    // Nothing is converted: a script answering the number 1 gives nullopt, not "1", just as a
    // throw or a time-out does.
    if (!e.answered || e.threw || e.value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return e.value.toString().toStdString();
}

std::string BrowserPage::url() const {
    return page_->url().toString().toStdString();
}

void pumpEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool pumpUntil(const std::function<bool()>& done, double seconds) {
    // `done` is asked once a turn: some callers' questions move the page on (a fill script).
    const double until = nowSeconds() + seconds;
    for (;;) {
        // Asked before the deadline is looked at, so even a zero wait asks once.
        if (done()) {
            return true;
        }
        if (nowSeconds() >= until) {
            return false;
        }
        pumpEvents(20);
    }
}

double nowSeconds() {
    using namespace std::chrono;
    // The steady clock never jumps back, so a change of the system time cannot stretch or cut a
    // wait.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace tarnbell
