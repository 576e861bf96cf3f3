/*
 * Paints the valley scene as full-canvas pictures: one day picture, one two-tone welcome picture
 * and a set of night layers. The Valley constructor builds the shared outlines once, and the day
 * and night painters fill those same paths, so edges stay in place from one picture to the next.
 * Within a picture, work runs mostly from back to front, as later paint covers earlier paint. Soft
 * parts are drawn on an image of their own, blurred there and then laid over the rest. Random
 * detail comes in sequence from a seeded Scatter, so an added or removed draw changes what follows
 * it.
 */
#include "valley.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "shell/common/theatre_palette.h"
#include "shell/scenery/vista_motion.h"

namespace vista {

using tarnbell::CliffOutline;
using tarnbell::TheatreTheme;
namespace theatre = tarnbell::theatre;

namespace {

// The two cliffs the skits walk and climb: the colour picture's and the welcome picture's.
const CliffOutline& dayCliff() {
    // The night wall and its rim light are built from this outline too, so the lit edge falls on
    // the edge of the wall.
    return theatre::cliffOutline(TheatreTheme::color);
}
const CliffOutline& welcomeCliff() {
    return theatre::cliffOutline(TheatreTheme::mineral);
}

constexpr double WALL_START_X = 1120;  // where the right wall's rim takes over the skyline
// The day picture and the night forest floor share these rows, so road and walkway stay put
// between them. The welcome picture writes its own line heights and does not follow a change here.
constexpr double ROAD_TOP = 934;
constexpr double ROAD_BOTTOM = 966;
constexpr double WALK_TOP = 996;
constexpr double WALK_BOTTOM = 1016;

// A new QImage holds undefined pixels, so it must be cleared before anything is blended onto it.
QImage blank() {
    QImage image(CANVAS_WIDTH, CANVAS_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Render hints belong to the painter and not to the image, so each new QPainter needs this call.
void antialiased(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// The day skyline the window's watch view reads: the tips of the forest, the rim of the wall.
double skylineAt(double x) {
    return tarnbell::vistaSkylineY(x);
}

// Soft light on the left wall: brighter high up and towards its face, in the afternoon sun.
QLinearGradient wallLight(const QColor& top, const QColor& bottom, double y0, double y1) {
    // The gradient runs straight down, so the colour depends on y alone. Above y0 it stays at top
    // and below y1 at bottom.
    QLinearGradient g(0, y0, 0, y1);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// A cloud: overlapping soft puffs blurred together on their own layer.
void cloud(QPainter& p, QPointF centre, double width, const QColor& colour, Scatter& s) {
    const int puffs = 9;
    for (int i = 0; i < puffs; ++i) {
        // f runs from -0.44 to 0.44 and is 0 at the fifth puff. At width 260 the middle puff has r
        // = 57 before the random factor and the end puffs 34, so the cloud thins out sideways.
        const double f = (i + 0.5) / puffs - 0.5;
        const double r = width * (0.12 + 0.1 * (1 - std::abs(f) * 2)) * s.range(0.8, 1.2);
        // Bigger puffs are lifted further, by about a third of r, which heaps the cloud up in the
        // middle and keeps its underside flatter. The blur is left to the caller, who can do
        // several clouds in one go.
        const QPointF c = centre + QPointF(f * width, -r * 0.35 + s.range(-4, 4));
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        p.drawEllipse(c, r * 1.3, r * 0.75);
    }
}

QImage layerFrom(const QImage& full, const QPainterPath& area) {
    QImage out = blank();
    QPainter p(&out);
    antialiased(p);
    // A clip affects only what is drawn after it, so it has to be set before the picture is
    // copied. Outside the area the layer stays transparent.
    p.setClipPath(area);
    p.drawImage(0, 0, full);
    return out;
}

// The waterfall's sheet, lit across its width, and the spray at its foot.
struct FallLight {
    QColor edge;
    QColor middle;
    QColor otherEdge;
    QColor spray;
    // Half the width and half the height of the spray ellipse, before the blur widens it.
    QSizeF sprayRadii;
};

// Day and night both paint the water here, so they differ in colour and spray size but not in
// place. The gradient's ends at x 1290 and 1316 are fitted to the fall path and have to move with
// it.
void paintFall(QPainter& p, const Valley& v, const FallLight& light) {
    QLinearGradient water(1290, 0, 1316, 0);
    water.setColorAt(0, light.edge);
    water.setColorAt(0.5, light.middle);
    water.setColorAt(1, light.otherEdge);
    p.fillPath(v.fall, water);
    // The spray needs its own layer because blur works on a whole image and would also soften the
    // water and whatever p has already painted.
    QImage spray = blank();
    QPainter sp(&spray);
    antialiased(sp);
    sp.setPen(Qt::NoPen);
    sp.setBrush(light.spray);
    sp.drawEllipse(QPointF(1298, 905), light.sprayRadii.width(), light.sprayRadii.height());
    // The painter has to let go of the image before blur changes its pixels.
    sp.end();
    blur(spray, 8);
    p.drawImage(0, 0, spray);
}

}  // namespace

// Builds the shapes in canvas coordinates, where a smaller y is higher up. The two walls run down
// to y 1030 so that forest and ground can cover their lower parts, while the dome stops at 700 and
// relies on a nearer ridge or layer to hide its flat foot.
Valley::Valley() {
    // El Capitan: ledge, then down the face, then its foot slanting out under the forest.
    elCapitan.moveTo(-10, 300);
    for (const QPointF& pt : dayCliff().ledge)
        elCapitan.lineTo(pt);
    // The face is stored from its foot upwards. Walking it in reverse carries the outline on down
    // from the end of the ledge; forwards, the path would jump to the foot and cross itself.
    for (auto it = dayCliff().face.rbegin(); it != dayCliff().face.rend(); ++it)
        elCapitan.lineTo(*it);
    elCapitan.lineTo(354, 630);
    elCapitan.lineTo(356, 700);
    elCapitan.lineTo(362, 780);
    elCapitan.lineTo(372, 880);
    elCapitan.lineTo(380, 1030);
    elCapitan.lineTo(-10, 1030);
    elCapitan.closeSubpath();

    // Sampled every 4 pixels and 8 pixels past both edges, so the cut ends of shapes made from it
    // lie outside the picture.
    skyline = makeProfile(-8, CANVAS_WIDTH + 8, 4, skylineAt);

    // The right wall's rim is the skyline; its left side drops into the middle forest.
    cathedral.moveTo(1090, 1030);
    cathedral.lineTo(1098, 860);
    cathedral.lineTo(WALL_START_X, 822);
    // Uses the same function and the same step as the skyline profile, so the painted rim agrees
    // with it. The path first rises straight up from y 822 to the rim at x 1120.
    for (double x = WALL_START_X; x <= CANVAS_WIDTH + 8; x += 4)
        cathedral.lineTo(x, skylineAt(x));
    cathedral.lineTo(CANVAS_WIDTH + 8, 1030);
    cathedral.closeSubpath();

    // Half Dome: a sheer face on the left, the rounded back falling away to the right.
    halfDome.moveTo(760, 700);
    halfDome.lineTo(766, 560);
    halfDome.cubicTo(QPointF(768, 500), QPointF(772, 470), QPointF(778, 452));
    halfDome.cubicTo(QPointF(806, 426), QPointF(858, 418), QPointF(894, 428));
    halfDome.cubicTo(QPointF(944, 442), QPointF(980, 480), QPointF(1004, 530));
    halfDome.cubicTo(QPointF(1020, 562), QPointF(1050, 590), QPointF(1090, 610));
    halfDome.lineTo(1090, 700);
    halfDome.closeSubpath();

    // Two bell-shaped humps raise a base line at y 560: the base is 500 at x 1330 and 530 at x
    // 560. An fbm1 value of 0.5 leaves that line as it is; other values roughen it.
    farRidge = makeProfile(-8, CANVAS_WIDTH + 8, 4, [](double x) {
        const double base = 560 - 60 * std::exp(-std::pow((x - 1330) / 160, 2)) -
                            30 * std::exp(-std::pow((x - 560) / 120, 2));
        return base + 40 * (fbm1(x / 90, 7) - 0.5);
    });

    // Starts at x 1090, where the wall's left foot stands, so the trees can hide the foot along
    // its whole length.
    wallForest = makeProfile(1090, CANVAS_WIDTH + 8, 4,
                             [](double x) { return 888 + 18 * (fbm1(x / 40, 11) - 0.5); });

    // The fall pours from the notch in the rim and fans out towards its pool.
    fall.moveTo(1306, 666);
    // Goes down the right edge, across the foot and back up the left edge. The sheet is 8 pixels
    // wide at the top and 18 at the foot.
    fall.cubicTo(QPointF(1318, 700), QPointF(1312, 800), QPointF(1306, 912));
    fall.lineTo(1288, 912);
    fall.cubicTo(QPointF(1294, 800), QPointF(1302, 720), QPointF(1298, 668));
    fall.closeSubpath();
}

// ---------------------------------------------------------------------------------------------
// Day

QImage paintDay(const Valley& v) {
    // This image is not cleared first: the opaque sky fills the whole rectangle before anything
    // else, so no undefined pixel is left.
    QImage image(CANVAS_WIDTH, CANVAS_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    antialiased(p);

    // Sky: deep blue overhead, paling to a warm haze over the valley.
    QLinearGradient sky(0, 0, 0, 760);
    sky.setColorAt(0, QColor(58, 112, 176));
    sky.setColorAt(0.45, QColor(118, 164, 205));
    sky.setColorAt(0.8, QColor(196, 214, 222));
    sky.setColorAt(1, QColor(232, 226, 208));
    p.fillRect(image.rect(), sky);
    {
        QImage clouds = blank();
        QPainter c(&clouds);
        antialiased(c);
        // The five clouds draw from one Scatter in turn, so adding or reordering a cloud reshapes
        // the ones after it.
        Scatter s(21);
        cloud(c, {980, 150}, 260, QColor(255, 255, 255, 200), s);
        cloud(c, {1290, 230}, 200, QColor(255, 252, 246, 170), s);
        cloud(c, {560, 110}, 190, QColor(255, 255, 255, 150), s);
        cloud(c, {220, 190}, 230, QColor(250, 250, 252, 140), s);
        cloud(c, {760, 260}, 150, QColor(255, 250, 240, 120), s);
        c.end();
        blur(clouds, 7);
        p.drawImage(0, 0, clouds);
    }

    // Far ridges, blue with distance, the dome rising behind the nearer one.
    p.fillPath(areaBelow(v.farRidge, 1030), QColor(150, 170, 194));
    {
        QLinearGradient rock(760, 0, 1090, 0);
        rock.setColorAt(0, QColor(150, 160, 180));
        rock.setColorAt(0.2, QColor(204, 206, 212));
        rock.setColorAt(1, QColor(172, 180, 194));
        p.fillPath(v.halfDome, rock);
        granite(p, v.halfDome, QColor(236, 234, 230), QColor(126, 136, 156), 0.9, 420, 31);
        QPainterPath sheer;
        // The first points repeat the left side of the dome in Valley's constructor. If that curve
        // changes, this shadow has to change with it or it will stick out past the rock.
        sheer.moveTo(760, 700);
        sheer.lineTo(766, 560);
        sheer.cubicTo(QPointF(768, 500), QPointF(772, 470), QPointF(778, 452));
        sheer.lineTo(800, 436);
        sheer.cubicTo(QPointF(794, 500), QPointF(790, 600), QPointF(792, 700));
        sheer.closeSubpath();
        p.fillPath(sheer, QColor(120, 132, 156, 150));
        // Laid over the granite and not under it, so that the texture fades with the rock. The
        // haze starts at y 480, reaches alpha 200 at y 640 and keeps that value down to the foot.
        QLinearGradient haze(0, 480, 0, 640);
        haze.setColorAt(0, QColor(196, 210, 222, 0));
        haze.setColorAt(1, QColor(196, 210, 222, 200));
        p.fillPath(v.halfDome, haze);
    }
    {
        // The dome ends in a flat cut at y 700. This ridge swings about y 600 and is painted after
        // the dome, so it covers the cut.
        const Profile nearer = makeProfile(-8, CANVAS_WIDTH + 8, 4, [&](double x) {
            return 600 + 26 * std::sin(x / 170) + 40 * (fbm1(x / 70, 17) - 0.5);
        });
        QLinearGradient g(0, 560, 0, 900);
        g.setColorAt(0, QColor(128, 150, 174));
        g.setColorAt(1, QColor(168, 184, 196));
        p.fillPath(areaBelow(nearer, 1030), g);
        granite(p, areaBelow(nearer, 1030), QColor(176, 192, 210), QColor(110, 130, 156), 0.3, 500,
                33);
        // A hazy forest far down the valley.
        const Profile far = makeProfile(
            -8, CANVAS_WIDTH + 8, 4, [](double x) { return 820 + 30 * (fbm1(x / 50, 19) - 0.5); });
        forestBand(p, far, 280, 1130, 1030, 22, QColor(112, 138, 146), QColor(98, 126, 134),
                   QColor(150, 170, 170), 35, 1.2);
    }

    // El Capitan: warm granite in the sun, shaded towards its base, with vertical streaks.
    {
        p.fillPath(v.elCapitan, wallLight(QColor(226, 218, 200), QColor(150, 146, 140), 300, 900));
        granite(p, v.elCapitan, QColor(250, 244, 230), QColor(96, 96, 104), 0.95, 2600, 41);
        // The face catches the light: a bright band just inside it.
        QPainterPath band;
        band.moveTo(dayCliff().face.front());
        for (const QPointF& pt : dayCliff().face)
            band.lineTo(pt);
        // The way back down runs 22 and 26 pixels to the left of x 319 and 351. These points are
        // written by hand and do not follow the outline if the face changes.
        band.lineTo(319 - 22, 386);
        band.lineTo(351 - 26, 586);
        band.closeSubpath();
        p.fillPath(band, QColor(255, 246, 226, 70));
        // Dark water streaks down from the rim.
        Scatter s(43);
        // The clip keeps the streaks on the wall. Without the matching restore it would also cut
        // the rim line and everything painted later in the picture.
        p.save();
        p.setClipPath(v.elCapitan);
        for (int i = 0; i < 22; ++i) {
            const double x = s.range(10, 330);
            const double top = 300 + s.range(0, 60);
            // The fade is at most 260 long and the rectangle is 280 high, so a streak is fully
            // transparent before its lower edge and shows no cut.
            QLinearGradient g(0, top, 0, top + s.range(120, 260));
            g.setColorAt(0, QColor(70, 70, 80, 80));
            g.setColorAt(1, QColor(70, 70, 80, 0));
            p.fillRect(QRectF(x, top, s.range(3, 9), 280), g);
        }
        p.restore();
        // A dark rim line to set it off the sky.
        QPen rim(QColor(90, 88, 92, 150), 2);
        p.setPen(rim);
        QPainterPath top;
        top.moveTo(dayCliff().ledge.front());
        for (const QPointF& pt : dayCliff().ledge)
            top.lineTo(pt);
        p.drawPath(top);
        p.setPen(Qt::NoPen);
    }

    // The right wall with its waterfall.
    {
        p.fillPath(v.cathedral, wallLight(QColor(204, 198, 186), QColor(136, 134, 132), 600, 920));
        granite(p, v.cathedral, QColor(244, 238, 224), QColor(92, 94, 104), 0.9, 1600, 53);
        // The wet rock beside the fall is darker.
        {
            QImage wet = blank();
            QPainter w(&wet);
            antialiased(w);
            w.setPen(Qt::NoPen);
            w.setBrush(QColor(70, 76, 90, 150));
            w.drawPolygon(QPolygonF(
                {QPointF(1290, 650), QPointF(1322, 650), QPointF(1334, 915), QPointF(1270, 915)}));
            // An image takes one painter at a time, so this one ends before the blur and before
            // the next painter opens on the same image.
            w.end();
            blur(wet, 9);
            QPainter clip(&wet);
            clip.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            clip.fillPath(v.cathedral, Qt::black);
            clip.end();
            p.drawImage(0, 0, wet);
        }
        // The water comes after the wet rock, or the dark stain would dull it.
        paintFall(p, v,
                  {QColor(214, 230, 238, 210), QColor(250, 252, 252, 240),
                   QColor(200, 218, 230, 210), QColor(246, 250, 252, 200), QSizeF(46, 20)});
    }

    // Valley haze where the forest meets the distance.
    {
        // The haze is densest at y 900, where its rectangle stops. The opaque meadow painted next
        // begins at 880 and hides that hard edge.
        QLinearGradient haze(0, 700, 0, 900);
        haze.setColorAt(0, QColor(226, 230, 226, 0));
        haze.setColorAt(1, QColor(226, 230, 226, 90));
        p.fillRect(QRectF(0, 700, CANVAS_WIDTH, 200), haze);
    }

    // Meadow on the valley floor.
    {
        QLinearGradient meadow(0, 880, 0, 1024);
        meadow.setColorAt(0, QColor(170, 170, 104));
        meadow.setColorAt(1, QColor(118, 128, 70));
        p.fillRect(QRectF(0, 880, CANVAS_WIDTH, 150), meadow);
        Scatter s(61);
        for (int i = 0; i < 1400; ++i) {
            const QPointF a(s.range(0, CANVAS_WIDTH), s.range(890, 1024));
            QColor c = s.unit() < 0.5 ? QColor(196, 190, 120, 70) : QColor(84, 102, 54, 70);
            p.setPen(QPen(c, s.range(1, 2.5), Qt::SolidLine, Qt::RoundCap));
            // A blade grows upwards, hence the minus on the second range: it is 2 to 7 pixels high
            // and leans up to 6 to either side.
            p.drawLine(a, a + QPointF(s.range(-6, 6), -s.range(2, 7)));
        }
        // drawEllipse also strokes with the current pen, so the last blade's pen is taken off
        // before later shapes are drawn.
        p.setPen(Qt::NoPen);
    }

    // Forests: the band before El Capitan and down to the meadow, the middle stand, and the
    // trees at the foot of the right wall. Their tips are the skyline.
    forestBand(p, v.wallForest, 1090, CANVAS_WIDTH + 10, 1030, 44, QColor(40, 66, 48),
               QColor(28, 52, 40), QColor(84, 118, 70), 71, 1.1);
    // Order matters near the right wall: its trees are painted first and the middle stand last,
    // and the two overlap between x 1090 and 1124, so the middle stand lies in front.
    forestBand(p, v.skyline, -10, 556, 1030, 48, QColor(34, 60, 44), QColor(24, 48, 36),
               QColor(88, 124, 72), 73);
    {
        // Works on a copy, as v is shared by the painters. Outside x 756 to 1124 the profile is
        // pushed to 1200, below the base at 1030, so no treetop of the other stands is left in it.
        Profile middle = v.skyline;
        for (size_t i = 0; i < middle.y.size(); ++i) {
            const double x = middle.x0 + middle.step * static_cast<double>(i);
            if (x < 756 || x > 1124)
                middle.y[i] = 1200;
        }
        forestBand(p, middle, 756, 1124, 1030, 46, QColor(36, 62, 46), QColor(26, 50, 38),
                   QColor(92, 128, 74), 79);
    }
    // Low shrubs along the open floor between the stands.
    {
        Scatter s(83);
        // The row starts 8 pixels inside the left stand, which ends at 556, and runs up to 14 into
        // the middle one, which starts at 756, so no bare gap shows at either end.
        for (double x = 548; x < 770; x += s.range(5, 11)) {
            const double y = skylineAt(x);
            p.setBrush(mix(QColor(70, 96, 56), QColor(110, 128, 70), s.unit()));
            // The centre lies 6 pixels under the skyline and the half height is 4 to 7, so a
            // shrub's top rises at most 1 pixel above the line.
            p.drawEllipse(QPointF(x, y + 6), s.range(6, 12), s.range(4, 7));
        }
    }

    // The road and the walkway of the foreground.
    {
        // The strips meet edge to edge: road from 934 to 966, verge to 996, walkway to 1016, then
        // 10 more pixels of green. They are opaque and come after the forests, so they cover the
        // lower parts of the stands.
        QLinearGradient road(0, ROAD_TOP, 0, ROAD_BOTTOM);
        road.setColorAt(0, QColor(120, 116, 108));
        road.setColorAt(1, QColor(92, 90, 86));
        p.fillRect(QRectF(0, ROAD_TOP, CANVAS_WIDTH, ROAD_BOTTOM - ROAD_TOP), road);
        p.fillRect(QRectF(0, ROAD_TOP - 2, CANVAS_WIDTH, 2), QColor(176, 168, 146));
        p.setPen(QPen(QColor(226, 208, 150, 170), 1.6, Qt::DashLine));
        p.drawLine(QPointF(0, (ROAD_TOP + ROAD_BOTTOM) / 2),
                   QPointF(CANVAS_WIDTH, (ROAD_TOP + ROAD_BOTTOM) / 2));
        p.setPen(Qt::NoPen);
        QLinearGradient verge(0, ROAD_BOTTOM, 0, WALK_TOP);
        verge.setColorAt(0, QColor(120, 130, 70));
        verge.setColorAt(1, QColor(140, 146, 84));
        p.fillRect(QRectF(0, ROAD_BOTTOM, CANVAS_WIDTH, WALK_TOP - ROAD_BOTTOM), verge);
        QLinearGradient walk(0, WALK_TOP, 0, WALK_BOTTOM);
        walk.setColorAt(0, QColor(200, 184, 150));
        walk.setColorAt(1, QColor(176, 158, 124));
        p.fillRect(QRectF(0, WALK_TOP, CANVAS_WIDTH, WALK_BOTTOM - WALK_TOP), walk);
        p.fillRect(QRectF(0, WALK_BOTTOM, CANVAS_WIDTH, 10), QColor(100, 112, 62));
    }
    p.end();
    // The grain goes on last so that it lies over the whole picture alike, and only once the
    // painter is closed.
    grain(image, 3, 3, 0.05, 91);
    return image;
}

// ---------------------------------------------------------------------------------------------
// Welcome: two tones only, light sky and slate shapes with light strata lines.

QImage paintWelcome() {
    // A lino print in two tones: slate shapes cut apart by chalk lines and a chalk band of mist.
    // The tint on load turns the chalk into the dark of the scene and the slate into its light.
    const QColor slate(36, 58, 73);
    const QColor chalk(222, 223, 217);
    QImage image(CANVAS_WIDTH, CANVAS_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    image.fill(chalk);
    QPainter p(&image);
    antialiased(p);
    // One Scatter serves the whole picture, so a change in the number of stars also changes the
    // hatching, the trees and the cracks further down.
    Scatter s(101);

    // Stars and the moon are slate on the chalk sky, so that they shine once tinted.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 260; ++i) {
        // The power pulls stars towards the top: a draw of 0.5 lands at y 212 and not at 280. The
        // fifth power for the radius keeps big stars rare, as a draw of 0.5 gives 0.77 and only a
        // draw near 1 comes close to 2.9.
        const QPointF at(s.range(0, CANVAS_WIDTH), std::pow(s.unit(), 1.4) * 560);
        const double r = std::pow(s.unit(), 5) * 2.2 + 0.7;
        p.setBrush(slate);
        p.drawEllipse(at, r, r);
    }
    // The second circle sits 16 pixels right and 10 up and cuts through the rim, which leaves a
    // crescent open to the upper right. Subtracting it, rather than painting it in chalk, keeps
    // stars inside the cut visible.
    QPainterPath moon;
    moon.addEllipse(QPointF(1180, 200), 40, 40);
    QPainterPath bite;
    bite.addEllipse(QPointF(1196, 190), 34, 34);
    p.fillPath(moon.subtracted(bite), slate);

    // Fills first and strokes second, because the pen is centred on the edge and a later fill
    // would cover its inner half. The outer half cuts the shape off from slate already painted
    // behind it.
    auto lined = [&](const QPainterPath& shape, double width) {
        p.fillPath(shape, slate);
        p.strokePath(shape, QPen(chalk, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };

    // Far ridge with the dome, hatched by chalk strata.
    const Profile ridge = makeProfile(-8, CANVAS_WIDTH + 8, 4, [](double x) {
        return 690 - 80 * std::exp(-std::pow((x - 1300) / 190, 2)) + 46 * (fbm1(x / 110, 5) - 0.5);
    });
    QPainterPath dome;
    dome.moveTo(820, 760);
    dome.lineTo(826, 520);
    dome.cubicTo(QPointF(830, 470), QPointF(850, 450), QPointF(900, 440));
    dome.cubicTo(QPointF(980, 432), QPointF(1050, 480), QPointF(1090, 560));
    dome.lineTo(1150, 760);
    dome.closeSubpath();
    // The dome goes before the ridge, whose body then covers its flat foot at y 760.
    lined(dome, 2.4);
    p.save();
    p.setClipPath(dome);
    for (int i = 0; i < 12; ++i) {
        QPainterPath arc;
        const double y = 470 + i * 22;
        arc.moveTo(826, y + 18);
        arc.quadTo(960, y - 30, 1120, y + 44);
        p.strokePath(arc, QPen(chalk, 1.1, Qt::SolidLine, Qt::RoundCap));
    }
    // The clip has to go before the ridge is drawn, or only the part of it inside the dome would
    // appear.
    p.restore();
    const QPainterPath far = areaBelow(ridge, 1030);
    lined(far, 2.2);
    p.save();
    p.setClipPath(far);
    for (double x = -20; x < CANVAS_WIDTH; x += s.range(10, 22)) {
        // A hatch starts 8 to 20 pixels under the ridge line and ends 40 to 80 under it, so it
        // hangs from the ridge at a height of 20 to 72.
        QPainterPath hatch(QPointF(x, ridge.at(x) + s.range(8, 20)));
        hatch.lineTo(x + s.range(-10, 10), ridge.at(x) + s.range(40, 80));
        p.strokePath(hatch, QPen(chalk, 0.9, Qt::SolidLine, Qt::RoundCap));
    }
    p.restore();

    // The mist band down the valley, then the forest rising out of it.
    p.fillRect(QRectF(0, 770, CANVAS_WIDTH, 70), chalk);
    for (int band = 0; band < 3; ++band) {
        // The three lines fall at y 778, 798 and 818, inside the chalk band from 770 to 840.
        p.fillRect(QRectF(0, 778 + band * 20, CANVAS_WIDTH, 1.4), slate);
    }
    // The first trees stand behind the cliff, whose lower edge reaches x 500 to 520 and is painted
    // later, so no gap opens beside it.
    for (double x = 380; x < CANVAS_WIDTH + 20; x += s.range(12, 22)) {
        const double h = s.range(50, 92);
        const double base = 900;
        QPainterPath tree;
        tree.moveTo(x, base - h);
        // Goes down the right side, out to the tip of a branch and back in to 0.45 of its width.
        // With h = 80 the first tier reaches 6 pixels out and the fourth 18, at 70 pixels under
        // the treetop.
        for (int tier = 0; tier < 4; ++tier) {
            const double y = base - h + h * (tier + 1) * 0.22;
            const double w = h * (0.08 + 0.05 * tier);
            tree.lineTo(x + w, y);
            tree.lineTo(x + w * 0.45, y - h * 0.04);
        }
        tree.lineTo(x + h * 0.05, base);
        tree.lineTo(x - h * 0.05, base);
        // The same tiers from the bottom up on the left, notch before tip. Both loops have to keep
        // the same factors or the tree turns lopsided.
        for (int tier = 3; tier >= 0; --tier) {
            const double y = base - h + h * (tier + 1) * 0.22;
            const double w = h * (0.08 + 0.05 * tier);
            tree.lineTo(x - w * 0.45, y - h * 0.04);
            tree.lineTo(x - w, y);
        }
        tree.closeSubpath();
        lined(tree, 1.5);
    }
    // Begins 4 pixels above the trees' base at 900, so it swallows the chalk outline along their
    // flat feet and the trees grow out of the ground.
    p.fillRect(QRectF(0, 896, CANVAS_WIDTH, 140), slate);

    // The cliff on the left, in front of everything: ledge, then the slanting face to its foot.
    QPainterPath cliff;
    cliff.moveTo(-10, 514);
    for (const QPointF& pt : welcomeCliff().ledge)
        cliff.lineTo(pt);
    // Skips the last stored point of the face and goes from the end of the ledge straight to the
    // next one down. The face must hold at least one point for the + 1 to be valid.
    for (auto it = welcomeCliff().face.rbegin() + 1; it != welcomeCliff().face.rend(); ++it)
        cliff.lineTo(*it);
    cliff.lineTo(500, 866);
    cliff.lineTo(520, 1040);
    cliff.lineTo(-10, 1040);
    cliff.closeSubpath();
    lined(cliff, 2.6);
    p.save();
    p.setClipPath(cliff);
    // Strata start every 13 pixels, moved by up to 3, and sink 90 pixels from left to right. They
    // run on to x 470 and leave it to the clip to end them at the face.
    for (int i = 0; i < 30; ++i) {
        const double y = 548 + i * 13 + s.range(-3, 3);
        QPainterPath stratum(QPointF(-10, y - 30));
        stratum.cubicTo(QPointF(120, y - 26 + s.range(-8, 8)), QPointF(240, y - 4 + s.range(-8, 8)),
                        QPointF(470, y + 60));
        p.strokePath(stratum, QPen(chalk, s.range(0.7, 1.5), Qt::SolidLine, Qt::RoundCap));
    }
    for (int i = 0; i < 40; ++i) {
        const double x = s.range(10, 430);
        QPainterPath crack(QPointF(x, s.range(540, 900)));
        crack.lineTo(crack.currentPosition() + QPointF(s.range(-3, 3), s.range(14, 40)));
        p.strokePath(crack, QPen(chalk, 0.8, Qt::SolidLine, Qt::RoundCap));
    }
    p.restore();

    // The road and the walkway along the foot.
    QPen road(chalk, 1.5, Qt::DashLine);
    // The lines cross the cliff as well, so they come after it and after its clip is gone. Chalk
    // shows here because both the cliff and the ground from y 896 down are slate.
    p.setPen(road);
    p.drawLine(QPointF(0, 950), QPointF(CANVAS_WIDTH, 950));
    p.setPen(QPen(chalk, 1.2));
    p.drawLine(QPointF(0, 934), QPointF(CANVAS_WIDTH, 934));
    p.drawLine(QPointF(0, 966), QPointF(CANVAS_WIDTH, 966));
    p.drawLine(QPointF(0, 1000), QPointF(CANVAS_WIDTH, 1000));
    return image;
}

// ---------------------------------------------------------------------------------------------
// Night

namespace {

const QColor nightGranite(58, 70, 94);
// Passed to granite for both night walls, so that their texture shares one tone.
const QColor nightGraniteLight(112, 126, 152);
const QColor nightForest(12, 22, 26);

// Scatters small dots that crowd towards the top: a draw of 0.5 with bottom at 900 lands at y 365.
// Alpha is clamped because a bright above 1 could push it past 255. The painter is left without a
// pen, and paintNightSky's moon depends on that, since its own setPen is undone by a restore.
void stars(QPainter& p, int count, double bottom, std::uint64_t seed, double bright) {
    Scatter s(seed);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        const QPointF at(s.range(0, CANVAS_WIDTH), std::pow(s.unit(), 1.3) * bottom);
        const double r = std::pow(s.unit(), 6) * 1.8 + 0.5;
        const int a = static_cast<int>(std::clamp(bright * s.range(60, 255), 0.0, 255.0));
        p.setBrush(QColor(236, 240, 255, a));
        p.drawEllipse(at, r, r);
    }
}

}  // namespace

// Paints one of two skies that share gradient, band and moon. With approved set the band is
// brighter and there are 1500 loose stars; without it there are 1100 and a glow from below. The
// seeds differ too, so the stars stand in other places.
QImage paintNightSky(bool approved) {
    QImage image(CANVAS_WIDTH, CANVAS_HEIGHT, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    antialiased(p);
    QLinearGradient sky(0, 0, 0, 900);
    sky.setColorAt(0, QColor(6, 10, 26));
    sky.setColorAt(0.6, QColor(16, 28, 56));
    sky.setColorAt(1, approved ? QColor(38, 52, 84) : QColor(44, 62, 96));
    p.fillRect(image.rect(), sky);

    // The milky way: a soft diagonal band with a dark rift, denser stars inside it.
    QImage band = blank();
    {
        QPainter b(&band);
        antialiased(b);
        b.translate(760, 380);
        b.rotate(-28);
        QRadialGradient glow(0, 0, 700);
        glow.setColorAt(0, QColor(170, 180, 220, approved ? 120 : 90));
        glow.setColorAt(1, QColor(170, 180, 220, 0));
        // Flattens what follows in the rotated frame, brush included: the ellipse of 900 by 700
        // becomes 900 by 112, and the dark rift's half height drops from 140 to 22.
        b.scale(1, 0.16);
        b.setBrush(glow);
        b.setPen(Qt::NoPen);
        b.drawEllipse(QPointF(0, 0), 900, 700);
        b.setBrush(QColor(10, 14, 30, 110));
        b.drawEllipse(QPointF(60, 60), 520, 140);
    }
    // The braces above close the painter on band before blur changes it.
    blur(band, 10);
    p.drawImage(0, 0, band);
    p.save();
    // Repeats the shift and turn used for the band so that these stars lie along it; change both
    // together. The flattening is left out here, which keeps the stars round.
    p.translate(760, 380);
    p.rotate(-28);
    {
        Scatter s(approved ? 111 : 113);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 2600; ++i) {
            const double x = s.range(-900, 900);
            // A sum of three draws gathers near its middle, so the stars thicken along the axis:
            // three draws of 0.5 give 0, and three of 1 give 105.
            const double y = (s.unit() + s.unit() + s.unit() - 1.5) * 70;
            p.setBrush(QColor(230, 234, 255, static_cast<int>(s.range(40, 180))));
            const double r = s.range(0.4, 0.9);
            p.drawEllipse(QPointF(x, y), r, r);
        }
    }
    p.restore();
    stars(p, approved ? 1500 : 1100, 900, approved ? 121 : 123, 1);
    if (!approved) {
        // The glass-light sky: a cool glow rising behind the valley, as if lit from below.
        QRadialGradient lift(880, 820, 720);
        lift.setColorAt(0, QColor(96, 132, 176, 90));
        lift.setColorAt(1, QColor(96, 132, 176, 0));
        // Comes after the stars, so it veils them, and before the moon, which keeps its own
        // colour.
        p.fillRect(image.rect(), lift);
    }
    // The moon, low over the right wall.
    QRadialGradient halo(1180, 250, 90);
    halo.setColorAt(0, QColor(236, 236, 220, 120));
    halo.setColorAt(1, QColor(236, 236, 220, 0));
    // The halo's radius of 90 fits inside this square of 200, so the glow has faded out before the
    // edges.
    p.fillRect(QRectF(1080, 150, 200, 200), halo);
    p.setBrush(QColor(240, 238, 222));
    p.drawEllipse(QPointF(1180, 250), 17, 17);
    p.setBrush(QColor(212, 210, 196, 120));
    p.drawEllipse(QPointF(1176, 246), 5, 4);
    p.drawEllipse(QPointF(1186, 256), 3, 3);
    return image;
}

QImage paintValleyHaze(const Valley&) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    QLinearGradient haze(0, 480, 0, 980);
    // The haze is clear down to y 480, thickest at 780 with alpha 70, and thins again to 30 at
    // 980.
    haze.setColorAt(0, QColor(90, 110, 150, 0));
    haze.setColorAt(0.6, QColor(90, 110, 150, 70));
    haze.setColorAt(1, QColor(60, 80, 110, 30));
    p.fillRect(image.rect(), haze);
    return image;
}

QImage paintNightHalfDome(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    QLinearGradient rock(700, 0, 1160, 0);
    rock.setColorAt(0, QColor(40, 50, 74));
    rock.setColorAt(0.3, QColor(84, 96, 124));
    rock.setColorAt(1, QColor(56, 66, 92));
    p.fillPath(v.halfDome, rock);
    granite(p, v.halfDome, QColor(130, 144, 172), QColor(26, 32, 50), 0.9, 600, 131);
    // The fade is laid out down to y 760 but the dome stops at 700, where the haze has reached
    // alpha 161 (0.7 of 230).
    QLinearGradient foot(0, 560, 0, 760);
    foot.setColorAt(0, QColor(40, 56, 86, 0));
    foot.setColorAt(1, QColor(40, 56, 86, 230));
    p.fillPath(v.halfDome, foot);
    return image;
}

QImage paintNightRidge(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    Profile right = v.farRidge;
    for (size_t i = 0; i < right.y.size(); ++i) {
        const double x = right.x0 + right.step * static_cast<double>(i);
        // Lowers the ridge by 0.6 for each pixel left of x 900, so at x 400 it lies 300 lower. The
        // shift is 0 at 900 itself, so no step appears where it begins.
        if (x < 900)
            right.y[i] += (900 - x) * 0.6;
    }
    QLinearGradient g(0, 480, 0, 800);
    g.setColorAt(0, QColor(44, 56, 84));
    g.setColorAt(1, QColor(28, 38, 60));
    p.fillPath(areaBelow(right, 1030), g);
    return image;
}

// Uses the same path and the same light span, y 300 to 900, as the day picture, so the wall keeps
// its shape from day to night.
QImage paintNightElCapitan(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    p.fillPath(v.elCapitan, wallLight(QColor(70, 82, 108), QColor(24, 30, 46), 300, 900));
    granite(p, v.elCapitan, nightGraniteLight, QColor(18, 22, 36), 0.95, 1800, 141);
    return image;
}

// Holds the rock alone. The water has its own layer from paintNightFall, while paintDay puts both
// in one picture.
QImage paintNightCathedral(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    p.fillPath(v.cathedral, wallLight(nightGranite, QColor(22, 28, 42), 600, 920));
    granite(p, v.cathedral, nightGraniteLight, QColor(18, 22, 36), 0.9, 1300, 151);
    return image;
}

QImage paintElCapRim(const Valley&) {
    // Moonlight along the top of the wall and down the lit edge of its face.
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    // front() and the + 1 below need a ledge and a face with at least one point each.
    QPainterPath rim(dayCliff().ledge.front());
    for (const QPointF& pt : dayCliff().ledge)
        rim.lineTo(pt);
    for (auto it = dayCliff().face.rbegin() + 1; it != dayCliff().face.rend(); ++it)
        rim.lineTo(*it);
    p.setPen(QPen(QColor(170, 186, 214, 150), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The line is 2.4 wide and moved down by 1.5, so on level ground its top is 0.3 under the
    // outline. The thinner one after it just touches the outline, and neither sticks up into the
    // sky.
    p.drawPath(rim.translated(0, 1.5));
    p.setPen(QPen(QColor(210, 220, 236, 90), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(rim.translated(0, 0.6));
    return image;
}

QImage paintDepthMist(const Valley&) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    Scatter s(161);
    p.setPen(Qt::NoPen);
    // The puffs are far wider than high and translucent, so the mist thickens where they overlap.
    // They are blurred together after the loop, once the painter is closed.
    for (int i = 0; i < 14; ++i) {
        const double y = s.range(780, 900);
        const double x = s.range(200, 1400);
        p.setBrush(QColor(120, 140, 176, static_cast<int>(s.range(30, 70))));
        p.drawEllipse(QPointF(x, y), s.range(120, 280), s.range(10, 22));
    }
    p.end();
    blur(image, 12);
    return image;
}

QImage paintNightFall(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    // The same sheet as by day in dimmer and thinner colours; even its middle has alpha 200, so
    // the rock of the layer below shows through a little.
    paintFall(p, v,
              {QColor(120, 136, 160, 150), QColor(176, 188, 206, 200), QColor(110, 128, 152, 150),
               QColor(150, 168, 196, 120), QSizeF(44, 18)});
    return image;
}

QImage paintBackTreeline(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    forestBand(p, v.wallForest, 1090, CANVAS_WIDTH + 10, 1030, 42, QColor(16, 28, 34),
               QColor(12, 22, 28), QColor(34, 50, 58), 171, 1.1);
    // The same cut as in paintDay. The limits 756 and 1124 have to change in both places, or the
    // middle stand would shift between day and night.
    Profile middle = v.skyline;
    for (size_t i = 0; i < middle.y.size(); ++i) {
        const double x = middle.x0 + middle.step * static_cast<double>(i);
        if (x < 756 || x > 1124)
            middle.y[i] = 1200;
    }
    forestBand(p, middle, 756, 1124, 1030, 44, QColor(14, 26, 32), QColor(10, 20, 26),
               QColor(36, 52, 60), 173);
    return image;
}

QImage paintFrontForest(const Valley& v) {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    // The floor under the trees, with the road and the walkway faintly lit.
    QLinearGradient floor(0, 880, 0, 1024);
    floor.setColorAt(0, QColor(20, 30, 34));
    floor.setColorAt(1, QColor(12, 18, 22));
    QPainterPath ground =
        areaBelow(makeProfile(-8, CANVAS_WIDTH + 8, 8,
                              [](double x) {
                                  // Under the right wall the floor starts at its foot.
                                  return x < 1090 ? std::min(skylineAt(x) + 8, 960.0) : 900.0;
                              }),
                  1030);
    // The rectangle overlaps the ground shape. Under the path's default odd-even rule the overlap
    // would become a hole, hence the winding fill set next.
    ground.addRect(QRectF(0, 900, CANVAS_WIDTH, 130));
    ground.setFillRule(Qt::WindingFill);
    p.fillPath(ground, floor);
    // By day the road covers the trees' lower parts; here it is painted before them, so the left
    // stand lies over it.
    p.fillRect(QRectF(0, ROAD_TOP, CANVAS_WIDTH, ROAD_BOTTOM - ROAD_TOP), QColor(30, 36, 44));
    p.fillRect(QRectF(0, WALK_TOP, CANVAS_WIDTH, WALK_BOTTOM - WALK_TOP), QColor(44, 48, 52));
    forestBand(p, v.skyline, -10, 556, 1030, 48, nightForest, QColor(8, 16, 20), QColor(34, 48, 56),
               181);
    return image;
}

QImage paintCampfireAnchor() {
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    // Warm light on the ground around the fire, then the stone ring and the logs.
    QRadialGradient glow(519, 980, 70);
    glow.setColorAt(0, QColor(220, 120, 50, 120));
    glow.setColorAt(1, QColor(220, 120, 50, 0));
    p.save();
    // The last call acts first on a point: move the fire's centre to the origin, flatten, move
    // back. The glow stays centred at (519, 980) and reaches 70 sideways but only 28 up and down.
    p.translate(519, 980);
    p.scale(1, 0.4);
    p.translate(-519, -980);
    p.fillRect(QRectF(440, 900, 160, 160), glow);
    p.restore();
    p.setPen(Qt::NoPen);
    Scatter s(191);
    for (int i = 0; i < 9; ++i) {
        // The angle runs from 0.05 to 0.95 of a half turn, where the sine is positive, so the
        // stones form only the near side of the ring. The fifth sits lowest, at (519, 986.5).
        const double a = M_PI * (0.05 + 0.9 * i / 8.0);
        const QPointF at(519 + std::cos(a) * 15, 983 + std::sin(a) * 3.5);
        p.setBrush(mix(QColor(70, 66, 64), QColor(150, 110, 80), s.unit()));
        p.drawEllipse(at, 3.2, 2.2);
    }
    p.setPen(QPen(QColor(66, 40, 28), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(510, 982), QPointF(528, 978));
    p.drawLine(QPointF(511, 978), QPointF(527, 983));
    return image;
}

QImage paintElCapSurface(const Valley& v) {
    // Faint moonlit streaks over the wall, so its face reads as granite and not a flat shape.
    QImage image = blank();
    QPainter p(&image);
    antialiased(p);
    // The wall itself is not filled here, so the layer carries only what granite draws and the
    // wall in the layer beneath stays visible. layerFrom then keeps just the part inside the
    // outline.
    granite(p, v.elCapitan, QColor(150, 166, 196), QColor(10, 14, 24), 0.98, 900, 201);
    return layerFrom(image, v.elCapitan);
}

}  // namespace vista
