/*
 * Checks the static helpers of TBrushMask on plain values, with no GL fixture or mask object.
 * Commands are QVariantMaps whose "type" entry decides how setCmdToStrokes merges them into a
 * QVariantList. The tests cover the softness-to-radii formula, then that merge, then the keys the
 * maker functions write.
 */
#include "corvane/tbrushmask.h"
#include <QtCore/QStringList>
#include <gtest/gtest.h>

TEST(BrushMask, InnerAndOuterRadiusFollowTheSoftness)
{
    // The rows fit inner = radius * (1 - 0.8 * softness) and outer = radius * (1 + 0.8 *
    // softness): 0.5 with softness 0.5 gives 0.5 * 0.6 = 0.3 and 0.5 * 1.4 = 0.7. Zero softness
    // makes both edges equal.
    const struct
    {
        float radius, softness, inner, outer;
    } rows[] = {
        {1.0f, 0.0f, 1.0f, 1.0f},   {1.0f, 1.0f, 0.2f, 1.8f}, {0.5f, 0.5f, 0.3f, 0.7f},
        {0.1f, 0.25f, 0.08f, 0.12f}, {0.0f, 0.7f, 0.0f, 0.0f},
    };
    for (const auto& row : rows) {
        const QVector2D r = TBrushMask::radiusSoftnessToinRadiusOutRadius(row.radius, row.softness);
        EXPECT_FLOAT_EQ(r.x(), row.inner) << row.radius << " " << row.softness;
        EXPECT_FLOAT_EQ(r.y(), row.outer) << row.radius << " " << row.softness;
    }
}

namespace {
// Returns a QVariantList rather than a QStringList so that EXPECT_EQ can compare it directly with
// the expected list.
QVariantList types(const QVariantList& list)
{
    QVariantList out;
    for (const QVariant& v : list)
        out.append(TBrushMask::cmdType(v.toMap()));
    return out;
}
}

// How gestures enter a command list: a run of one type keeps replacing its
// last entry, a cancel takes the place of what it cancels.
TEST(BrushMask, CommandsEnterTheListByType)
{
    // A cancel on an empty list adds nothing, while after "stroke" it replaces that entry and
    // leaves "hue" alone.
    const struct
    {
        QStringList before;
        QVariantMap cmd;
        QStringList after;
    } rows[] = {
        {{}, TBrushMask::maskCancel(), {}},
        {{}, TBrushMask::maskHueSelect(1, 0.2f, 0.1f), {"hue"}},
        {{"hue"}, TBrushMask::maskHueSelect(1, 0.3f, 0.1f), {"hue"}},
        {{"hue"}, TBrushMask::maskApply(), {"hue", "apply"}},
        {{"hue", "apply"}, TBrushMask::maskApply(), {"hue", "apply"}},
        {{"hue", "stroke"}, TBrushMask::maskCancel(), {"hue", "cancel"}},
        {{"stroke"}, TBrushMask::maskStrokeStart(1, 0.1f, 0.5f, 0), {"stroke"}},
        {{"spot"}, TBrushMask::maskLumSelect(1, 0.5f, 0.1f), {"spot", "lum"}},
    };
    for (const auto& row : rows) {
        QVariantList list;
        // Seeded entries hold just a type and a v, so comparing whole maps below shows whether a
        // same-type entry was really replaced.
        for (const QString& t : row.before)
            list.append(QVariantMap{{"type", t}, {"v", 0.5f}});
        TBrushMask::setCmdToStrokes(row.cmd, list);
        QVariantList expected;
        for (const QString& t : row.after)
            expected.append(t);
        EXPECT_EQ(types(list), expected) << row.before.join(",").toStdString() << " + "
                                         << TBrushMask::cmdType(row.cmd).toStdString();
        // The entered command is the one stored, values and all.
        if (!list.isEmpty() && !row.after.isEmpty() && TBrushMask::cmdType(row.cmd) == row.after.last()) {
            EXPECT_EQ(list.last().toMap(), row.cmd);
        }
    }
}

TEST(BrushMask, MakersCarryTheirKeys)
{
    QVariantMap stroke = TBrushMask::maskStrokeStart(0.0f, 0.1f, 0.3f, 0.5f);
    TBrushMask::maskStrokeAddPoint(stroke, QPointF(0.25, 0.5));
    TBrushMask::maskStrokeAddPoint(stroke, QPointF(0.5, 0.5));
    EXPECT_EQ(stroke.value("pl").toList(), (QVariantList{QPointF(0.25, 0.5), QPointF(0.5, 0.5)}));
    EXPECT_FLOAT_EQ(stroke.value("s").toFloat(), 0.3f);

    // A stroke map without a "pl" list gets one when its first point is added.
    QVariantMap bare{{"type", "stroke"}};
    TBrushMask::maskStrokeAddPoint(bare, QPointF(1, 1));
    EXPECT_EQ(bare.value("pl").toList().size(), 1);

    const QVariantMap spot =
        TBrushMask::maskSpotSelect(1, 0.2f, 0, true, QSizeF(0.5, 0.4), QPointF(0.1, -0.2), 0.25f, 0.5f);
    // Key "s" holds a QSizeF here but the float softness in a stroke, so its meaning depends on
    // the type.
    EXPECT_EQ(spot.value("s").toSizeF(), QSizeF(0.5, 0.4));
    EXPECT_EQ(spot.value("o").toPointF(), QPointF(0.1, -0.2));
    EXPECT_TRUE(spot.value("i").toBool());
    // QString treats null and empty as equal, so either result passes for a map without a type.
    EXPECT_EQ(TBrushMask::cmdType(QVariantMap()), QString());
    EXPECT_EQ(TBrushMask::cmdType(TBrushMask::maskAdjust(1, 0, 1, 0, 0)), QString("adjust"));
}
