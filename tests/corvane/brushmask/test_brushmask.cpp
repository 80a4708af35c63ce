#include "tbrushmask.h"
#include <gtest/gtest.h>

TEST(BrushMask, InnerAndOuterRadiusFollowTheSoftness)
{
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
