#include "shell/scenery/vista_pictures.h"

#include "shell/scenery/native_vista_view.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/run_context.h"
#include "core/base/task_runner.h"
#include "tests/support/hang_limit.h"

namespace tarnbell {
namespace {

// A picture of two pixels in the given colours, written as a PNG.
void writePicture(const QString& path, QColor first, QColor second) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, first);
    image.setPixelColor(1, 0, second);
    ASSERT_TRUE(image.save(path, "PNG"));
}

QColor rgba(int r, int g, int b, int a = 255) {
    return QColor(r, g, b, a);
}

// The day picture's left quarter red and the rest blue, so a composition for one size drawn
// stretched over another tells itself apart from the composition for that size.
QColor livePixel(NativeVistaView& view, QSize size, QPoint at) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    view.paint(painter, QSizeF(size), 0, 0, true);
    painter.end();
    return image.pixelColor(at);
}

void writeQuarteredDayPicture(const QTemporaryDir& dir) {
    QImage picture(1536, 1024, QImage::Format_RGB32);
    picture.fill(QColor(0, 0, 255));
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 384; ++x)
            picture.setPixelColor(x, y, QColor(255, 0, 0));
    ASSERT_TRUE(picture.save(dir.filePath("80-daytime-approved.png")));
}

// Holds every thread of the context's task pool until the promise is kept, so that no
// composition can finish meanwhile.
std::promise<void> holdTaskPool(RunContext& context) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < TaskRunner::DEFAULT_POOL_THREADS * 2; ++i)
        context.tasks().post([released] { released.wait(); });
    return release;
}

// A day view on the quartered picture, composing for 96 x 64 and counting its ready notices.
void startComposing(NativeVistaView& view, const QTemporaryDir& dir, QObject& receiver,
                    int& notices) {
    view.setResourceDirectory(dir.path());
    view.setReadyNotice(&receiver, [&notices] { ++notices; });
    view.prepare(QSizeF(96, 64), 1.0);
}

TEST(NativeVistaViewAhead, ALiveFrameNeverComposesAndShowsTheLastPictureUntilTheNewIsReady) {
    QTemporaryDir dir;
    writeQuarteredDayPicture(dir);

    // The compositions run on this context's task runner; its pool is held busy at will.
    auto context = RunContext::make();
    context->withValue([&] {
        QObject receiver;
        int notices = 0;
        NativeVistaView view(VistaAppearance::day);
        startComposing(view, dir, receiver, notices);
        QTest::qWaitFor([&] { return notices >= 1; }, testing::HANG_MS);
        ASSERT_EQ(notices, 1);
        ASSERT_TRUE(view.prepared(QSizeF(96, 64), 1.0));
        EXPECT_EQ(livePixel(view, {96, 64}, {12, 32}), QColor(255, 0, 0));
        EXPECT_EQ(livePixel(view, {96, 64}, {40, 32}), QColor(0, 0, 255));

        std::promise<void> release = holdTaskPool(*context);

        // A square view crops the canvas's sides: its own composition is blue at x = 12, the
        // last one stretched is red there. The frame does not wait for the new composition.
        EXPECT_EQ(livePixel(view, {64, 64}, {12, 32}), QColor(255, 0, 0)) << "the last picture";
        EXPECT_FALSE(view.prepared(QSizeF(64, 64), 1.0));
        release.set_value();
        QTest::qWaitFor([&] { return notices >= 2; }, testing::HANG_MS);
        ASSERT_EQ(notices, 2);
        EXPECT_EQ(livePixel(view, {64, 64}, {12, 32}), QColor(0, 0, 255)) << "its own picture";
        context->tasks().stop();
    });
}

// A composition finished for one size and never shown (the window was resized again before a
// frame took it) stands in, stretched, for the first frame at another size: nothing waits.
TEST(NativeVistaViewAhead, ACompositionNeverShownStandsInForTheFirstFrameAtAnotherSize) {
    QTemporaryDir dir;
    writeQuarteredDayPicture(dir);
    auto context = RunContext::make();
    context->withValue([&] {
        QObject receiver;
        int notices = 0;
        NativeVistaView view(VistaAppearance::day);
        startComposing(view, dir, receiver, notices);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notices == 1; }, testing::HANG_MS));
        ASSERT_TRUE(view.prepared(QSizeF(96, 64), 1.0));

        std::promise<void> release = holdTaskPool(*context);
        // The square view's own composition would be blue at x = 12; the one for 96 x 64,
        // stretched, is red there.
        EXPECT_EQ(livePixel(view, {64, 64}, {12, 32}), QColor(255, 0, 0));
        release.set_value();
        EXPECT_TRUE(QTest::qWaitFor([&] { return notices == 2; }, testing::HANG_MS));
        EXPECT_EQ(livePixel(view, {64, 64}, {12, 32}), QColor(0, 0, 255)) << "its own picture";
        context->tasks().stop();
    });
}

// A picture file that is a named pipe: a composition that reaches it waits in its read until
// the test lets it through, so the test holds a composition in flight.
class PictureGate {
  public:
    explicit PictureGate(const QString& path) : path_(path.toStdString()) {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    }
    ~PictureGate() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PictureGate(const PictureGate&) = delete;
    PictureGate& operator=(const PictureGate&) = delete;

    // Whether a composition has the picture open now (opening it for writing fails until one
    // does); the gate then holds it.
    bool read() {
        if (fd_ < 0)
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        return fd_ >= 0;
    }
    bool waitForReader() {
        return QTest::qWaitFor([&] { return read(); }, testing::HANG_MS);
    }
    // Lets the reader through with `bytes` as the whole file.
    void release(const QByteArray& bytes) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        for (qsizetype written = 0; written < bytes.size();) {
            const ssize_t n = ::write(fd_, bytes.constData() + written, bytes.size() - written);
            if (n <= 0)
                break;
            written += n;
        }
        ::close(fd_);
        fd_ = -1;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

QByteArray pictureBytes(QColor colour) {
    QImage image(2, 1, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The window goes (at a test's end, at quit) while the night picture is still being composed:
// the composition stops at its next picture, and the view is gone only once it has, so nothing
// composed for it runs on into the toolkit's and the process's teardown.
TEST(NativeVistaViewAhead, AViewThatGoesEndsItsRunningCompositionFirst) {
    QTemporaryDir dir;
    auto context = RunContext::make();
    context->withValue([&] {
        auto view = std::make_unique<NativeVistaView>(VistaAppearance::night);
        const QStringList layers = view->layers();
        ASSERT_GE(layers.size(), 2);
        PictureGate first(dir.filePath(layers[0] + ".png"));
        PictureGate second(dir.filePath(layers[1] + ".png"));
        // The view lets go of its notice as it goes; only then is the first picture let through,
        // so the composition is still on it when the view goes.
        std::promise<void> noticeDropped;
        std::shared_future<void> dropped = noticeDropped.get_future().share();
        std::shared_ptr<int> dropWatch(new int(0), [&noticeDropped](int* p) {
            delete p;
            noticeDropped.set_value();
        });
        // Made here: the image writers would wait for the readers the composition holds.
        const QByteArray picture = pictureBytes(Qt::red);
        QObject receiver;
        view->setResourceDirectory(dir.path());
        view->setReadyNotice(&receiver, [watch = std::move(dropWatch)] {});
        view->prepare(QSizeF(96, 64), 1.0);
        ASSERT_TRUE(first.waitForReader());
        std::thread feeder([&] {
            dropped.wait_for(std::chrono::milliseconds(testing::HANG_MS));
            first.release(picture);
        });

        view.reset();
        // Either the composition has ended, or, outliving its view, it goes on to the next
        // picture; the runner's own bookkeeping may take a moment longer.
        bool wentOn = false;
        bool idle = false;
        QTest::qWaitFor(
            [&] {
                wentOn = second.read();
                idle = context->tasks().waitIdle(0);
                return wentOn || idle;
            },
            testing::HANG_MS);
        EXPECT_FALSE(wentOn) << "the composition went on to the next picture after its view";
        EXPECT_TRUE(idle) << "the composition outlived its view";
        if (wentOn)
            second.release({});
        feeder.join();
        context->tasks().stop();
    });
}

// A receiver that goes before the view is never told, however the composition and its going
// fall out.
TEST(NativeVistaViewAhead, AReceiverThatGoesFirstIsNeverTold) {
    QTemporaryDir dir;
    writeQuarteredDayPicture(dir);
    auto context = RunContext::make();
    context->withValue([&] {
        NativeVistaView view(VistaAppearance::day);
        int notices = 0;
        auto receiver = std::make_unique<QObject>();
        std::promise<void> release = holdTaskPool(*context);
        startComposing(view, dir, *receiver, notices);
        receiver.reset();
        release.set_value();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return view.prepared(QSizeF(96, 64), 1.0); }, testing::HANG_MS));
        // The composition has posted whatever it was going to post once its runner is idle.
        context->tasks().stop();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(notices, 0);
    });
}

TEST(VistaPictures, TheWelcomeTintMapsBothTonesExactlyAndLeavesAlpha) {
    QImage image(5, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, rgba(36, 58, 73));
    image.setPixelColor(1, 0, rgba(222, 223, 217));
    image.setPixelColor(2, 0, rgba(222, 223, 217, 77));
    image.setPixelColor(3, 0, rgba(255, 255, 255));  // beyond the light tone: clamps
    image.setPixelColor(4, 0, rgba(0, 0, 0));        // beyond the dark tone
    const QImage tinted = tintWelcomePicture(image);
    EXPECT_EQ(tinted.pixelColor(0, 0), rgba(56, 73, 84));
    EXPECT_EQ(tinted.pixelColor(1, 0), rgba(18, 30, 40));
    const QColor translucent = tinted.pixelColor(2, 0);
    EXPECT_EQ(translucent.alpha(), 77);
    EXPECT_EQ(translucent.red(), 18);
    EXPECT_EQ(translucent.green(), 30);
    EXPECT_EQ(translucent.blue(), 40);
    // The lines continue past the tones: 255 -> 56 + 219 * (-19/93) = 11.26 on red, and so on.
    EXPECT_EQ(tinted.pixelColor(3, 0), rgba(11, 22, 28));
    EXPECT_EQ(tinted.pixelColor(4, 0), rgba(63, 88, 106));
}

TEST(VistaPictures, OnlyTheExactWelcomeFileNameIsTinted) {
    QTemporaryDir dir;
    for (const char* name : {"81-welcome-two-tone-mineral.png", "81-Welcome-Two-Tone-Mineral.png",
                             "80-daytime-approved.png"}) {
        writePicture(dir.filePath(QString::fromLatin1(name)), rgba(36, 58, 73),
                     rgba(222, 223, 217));
    }
    const auto tinted = loadVistaImage(dir.filePath("81-welcome-two-tone-mineral.png"));
    ASSERT_TRUE(tinted);
    EXPECT_EQ(tinted->pixelColor(0, 0), rgba(56, 73, 84));
    EXPECT_EQ(tinted->pixelColor(1, 0), rgba(18, 30, 40));
    for (const char* name : {"81-Welcome-Two-Tone-Mineral.png", "80-daytime-approved.png"}) {
        const auto plain = loadVistaImage(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(plain) << name;
        EXPECT_EQ(plain->pixelColor(0, 0), rgba(36, 58, 73)) << name;
    }
}

TEST(VistaPictures, APictureIsDecodedOnceAndAFailureIsTriedAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath("20-half-dome.png");
    EXPECT_FALSE(loadVistaImage(path)) << "no file yet";
    writePicture(path, Qt::red, Qt::blue);
    const auto first = loadVistaImage(path);
    ASSERT_TRUE(first) << "the failure was not remembered";
    writePicture(path, Qt::green, Qt::green);
    EXPECT_EQ(loadVistaImage(path).get(), first.get());
    EXPECT_EQ(loadVistaImage(path)->pixelColor(0, 0), QColor(Qt::red));
}

TEST(VistaPictures, AResourceDirectoryIsTakenWithoutFallingBack) {
    QTemporaryDir dir;
    EXPECT_EQ(vistaPicturePath("20-half-dome", dir.path()), dir.filePath("20-half-dome.png"));
    // The application's own pictures are found when no directory is given.
    const auto bundled = vistaPicturePath("80-daytime-approved", std::nullopt);
    ASSERT_TRUE(bundled);
    EXPECT_TRUE(bundled->endsWith("vista-layers/80-daytime-approved.png"));
    EXPECT_FALSE(vistaPicturePath("99-no-such-layer", std::nullopt));
}

TEST(VistaPictures, AMissingLayerDrawsNothingAndDisturbsNothing) {
    QTemporaryDir dir;
    writePicture(dir.filePath("10-under.png"), Qt::red, Qt::blue);
    QImage canvas(1536 / 8, 1024 / 8, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.scale(1.0 / 8, 1.0 / 8);
        drawVistaRasterLayer(painter, "10-under", dir.path());
        drawVistaRasterLayer(painter, "20-missing", dir.path());
        // A later layer still draws after the missing one, and the painter is left as it was.
        EXPECT_EQ(painter.transform(), QTransform::fromScale(1.0 / 8, 1.0 / 8));
    }
    // The two-pixel picture is stretched over the whole canvas: red on the left, blue right.
    EXPECT_EQ(canvas.pixelColor(10, 64), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(180, 64), QColor(Qt::blue));
}

}  // namespace
}  // namespace tarnbell

namespace tarnbell {
namespace {

// How many rows of a stretch of the picture share their mean colour with the row above. A
// smooth gradient saved through a small palette without dithering turns into flat bands whose
// rows are alike; dithered, the rows differ from one to the next.
double alikeRows(const QImage& picture, const QRect& stretch) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int alike = 0;
    long previous = -1;
    for (int y = stretch.top(); y <= stretch.bottom(); ++y) {
        long sum = 0;
        for (int x = stretch.left(); x <= stretch.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum += qRed(p) + qGreen(p) + qBlue(p);
        }
        alike += sum == previous;
        previous = sum;
    }
    return static_cast<double>(alike) / stretch.height();
}

TEST(VistaPictures, TheNightRidgeShowsNoFlatBands) {
    // Inside the ridge's body, below its outline, where its gradient runs.
    const QImage picture(
        QStringLiteral(TARNBELL_SOURCE_RESOURCES "/vista-layers/25-distant-right-ridge.png"));
    ASSERT_FALSE(picture.isNull());
    const QRect body(1300, 620, 200, 380);
    // Saved without dithering nearly every row matched the one above; its darkest part is one
    // flat colour either way.
    EXPECT_LT(alikeRows(picture, body), 0.75);
}

TEST(VistaPictures, EveryLayerShipsForTheCanvasAndTheWelcomePictureHasTwoTones) {
    QStringList names = nightVistaLayers();
    names << "00-sky-stars-milky-way"
          << "00-sky-stars-milky-way-glasslight"
          << "80-daytime-approved"
          << "81-welcome-two-tone-mineral";
    names.removeDuplicates();
    EXPECT_EQ(names.size(), 16);
    for (const QString& name : names) {
        const auto path = vistaPicturePath(name, std::nullopt);
        ASSERT_TRUE(path) << name.toStdString();
        const auto image = loadVistaImage(*path);
        ASSERT_TRUE(image) << name.toStdString();
        EXPECT_EQ(image->width() * 2, image->height() * 3) << name.toStdString();
    }
    // Every pixel of the raw welcome picture lies between its dark and its light tone, so the
    // tint's straight lines carry the whole picture.
    const QImage raw(*vistaPicturePath("81-welcome-two-tone-mineral", std::nullopt));
    const QImage pixels = raw.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); y += 3) {
        for (int x = 0; x < pixels.width(); x += 3) {
            const QRgb p = pixels.pixel(x, y);
            const double f = (qRed(p) - 36) / (222.0 - 36);
            ASSERT_NEAR(qGreen(p), 58 + f * (223 - 58), 3) << x << "," << y;
            ASSERT_NEAR(qBlue(p), 73 + f * (217 - 73), 3) << x << "," << y;
        }
    }
}

}  // namespace
}  // namespace tarnbell
