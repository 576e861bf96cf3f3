/*
 * Lets a worker thread use a page that lives on the main thread. Evaluations and navigations are
 * posted to the main event loop, while the page's load signals update the generation, loading flag
 * and address that callers read. One mutex guards that shared state, and one condition variable
 * wakes callers for both load changes and script answers. The main thread must keep processing
 * events, or blocked callers wait until their deadline.
 */
#include "tests/browser/qt_page_driver.h"

#include "shell/browser/script_answer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QWebEnginePage>

#include <chrono>
#include <cmath>
#include "tests/support/hang_limit.h"

namespace tarnbell {

namespace {

constexpr double EVALUATION_LIMIT_SECONDS = testing::HANG_SECONDS;

bool onMainThread() {
    return QCoreApplication::instance() != nullptr &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

template <typename F>
void postToMain(F work) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// Uses the steady clock, so a change of the system time cannot stretch or cut a wait.
std::chrono::steady_clock::time_point after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

}  // namespace

// Watching starts after construction because weak_from_this yields an empty pointer until a
// shared_ptr owns the object.
std::shared_ptr<QtPageDriver> QtPageDriver::make(BrowserPage& page) {
    auto driver = std::make_shared<QtPageDriver>(page);
    driver->watchPage();
    return driver;
}

QtPageDriver::QtPageDriver(BrowserPage& page) : page_(page) {}

void QtPageDriver::watchPage() {
    // The signal handlers hold a weak pointer so that the page's connections do not keep the
    // driver alive; once it is gone they do nothing.
    std::weak_ptr<QtPageDriver> weak = weak_from_this();
    QWebEnginePage* web = page_.webPage();
    url_ = web->url().toString().toStdString();
    QObject::connect(web, &QWebEnginePage::loadStarted, web, [weak] {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->lock_);
            ++self->generation_;
            self->loading_ = true;
            self->changed_.notify_all();
        }
    });
    // The success flag is ignored: a failed load also ends the wait, and scripts then run on
    // whatever page is there.
    QObject::connect(web, &QWebEnginePage::loadFinished, web, [weak, web](bool) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->lock_);
            self->loading_ = false;
            self->url_ = web->url().toString().toStdString();
            self->changed_.notify_all();
        }
    });
    // Covers address changes that come without a document load; the generation stays as it is.
    QObject::connect(web, &QWebEnginePage::urlChanged, web, [weak](const QUrl& url) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->lock_);
            self->url_ = url.toString().toStdString();
        }
    });
}

std::optional<JSONValue> QtPageDriver::evaluate(const std::string& script) {
    return run(script, std::nullopt);
}

std::optional<JSONValue> QtPageDriver::evaluate(const std::string& script, PageReadiness) {
    return run(script, std::nullopt);
}

std::optional<JSONValue> QtPageDriver::evaluate(const std::string& script,
                                                int64_t expectedGeneration, PageReadiness) {
    return run(script, expectedGeneration);
}

// Waits for any load to end, posts the script, then waits for its answer. Both waits share one
// deadline, so a load that takes 10 s leaves that much less time for the script. The generation is
// compared before posting, on the main thread just before running, and after the answer, because a
// navigation can slip in at each of these points.
std::optional<JSONValue> QtPageDriver::run(const std::string& script,
                                           std::optional<int64_t> generation) {
    if (onMainThread()) {
        return std::nullopt;  // it would wait for itself
    }
    const auto deadline = after(EVALUATION_LIMIT_SECONDS);
    std::unique_lock lock(lock_);
    if (!changed_.wait_until(lock, deadline, [&] { return !loading_; })) {
        lastError_ = "timed out after 25s";
        return std::nullopt;
    }
    // Checked after the load wait, so a navigation during that wait counts: a caller expecting 3
    // is refused once the generation is 4.
    if (generation && *generation != generation_) {
        lastError_ = "navigation superseded";
        return std::nullopt;
    }
    const int64_t startedAt = generation_;
    struct Answer {
        bool done = false;
        QVariant value;
    };
    // Shared with the callback, which may still write to it after this call has timed out and
    // returned.
    auto answer = std::make_shared<Answer>();
    auto self = shared_from_this();
    const QString wrapped = QString::fromStdString(wrapForEvaluation(script));
    // The posted work and the load handlers take the same mutex on the main thread, so it must be
    // free while they run.
    lock.unlock();
    postToMain([self, answer, wrapped, startedAt] {
        {
            std::lock_guard guard(self->lock_);
            if (self->generation_ != startedAt) {
                // Marked done with an invalid value, which wakes the caller at once and is
                // reported below as superseded.
                answer->done = true;  // overtaken before it ran: no value
                self->changed_.notify_all();
                return;
            }
        }
        self->page_.webPage()->runJavaScript(wrapped, SCRIPT_WORLD,
                                             [self, answer](const QVariant& v) {
                                                 std::lock_guard guard(self->lock_);
                                                 answer->done = true;
                                                 answer->value = v;
                                                 self->changed_.notify_all();
                                             });
    });
    lock.lock();
    if (!changed_.wait_until(lock, deadline, [&] { return answer->done; })) {
        lastError_ = "timed out after 25s";
        return std::nullopt;
    }
    // An answer that arrives after a new load has begun belongs to the old page and is dropped,
    // even if it holds a value.
    if (generation_ != startedAt || !answer->value.isValid()) {
        lastError_ = "navigation superseded";
        return std::nullopt;
    }
    const BrowserPage::Evaluation e = readEvaluation(answer->value);
    if (e.threw) {
        lastError_ = e.error;
        return std::nullopt;
    }
    lastError_.reset();
    return jsonFromVariant(e.value);
}

void QtPageDriver::navigate(const std::string& url) {
    {
        std::lock_guard lock(lock_);
        ++generation_;
        // Set here, before the engine's loadStarted arrives; otherwise an evaluation made right
        // after this call could run on the page being left.
        loading_ = true;  // until the engine reports the load finished
    }
    // The mutex is already released here, since load may emit loadStarted before it returns and
    // that handler locks it again.
    auto self = shared_from_this();
    const QUrl target(QString::fromStdString(url));
    if (onMainThread()) {
        page_.webPage()->load(target);
    } else {
        postToMain([self, target] { self->page_.webPage()->load(target); });
    }
}

int64_t QtPageDriver::navigationGeneration() {
    std::lock_guard lock(lock_);
    return generation_;
}

std::optional<std::string> QtPageDriver::currentURL() {
    std::lock_guard lock(lock_);
    return url_;
}

// Returns true at once when nothing is loading. Called on the main thread during a load, it would
// hold up the very signal it waits for.
bool QtPageDriver::waitLoaded(double seconds) {
    std::unique_lock lock(lock_);
    return changed_.wait_until(lock, after(seconds), [&] { return !loading_; });
}

std::optional<std::string> QtPageDriver::lastError() const {
    std::lock_guard lock(lock_);
    return lastError_;
}

}  // namespace tarnbell
