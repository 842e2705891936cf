/*
 * Checks rectangle and transform arithmetic directly, with no window, clock or fixture. Rectangle
 * results are whole numbers and compared exactly, while turned points allow a small error because
 * the cosine of M_PI / 2 is not exactly zero in doubles. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/view/Geometry.h"

namespace ui {
namespace {

TEST(GeometryTest, RectEdgesIntersectionAndUnion) {
  const Rect r(10, 20, 30, 40);
  EXPECT_EQ(r.maxX(), 40);
  EXPECT_EQ(r.maxY(), 60);
  EXPECT_TRUE(r.contains({10, 20}));
  EXPECT_FALSE(r.contains({40, 30}));  // max edge exclusive
  EXPECT_EQ(r.intersection(Rect(30, 50, 100, 100)), Rect(30, 50, 10, 10));
  EXPECT_TRUE(r.intersection(Rect(40, 0, 5, 5)).isEmpty());
  EXPECT_EQ(r.united(Rect(0, 0, 5, 5)), Rect(0, 0, 40, 60));
  EXPECT_EQ(Rect(-5, -5, -10, 10).standardized(), Rect(-15, -5, 10, 10));
  // Edges round outwards: x runs from 0.5 to 1.5 and y from 0.2 to 1.2, so both become 0 to 2.
  EXPECT_EQ(Rect(0.5, 0.2, 1, 1).integral(), Rect(0, 0, 2, 2));
}

TEST(GeometryTest, QuarterTurnMapsAxesAndInverts) {
  const AffineTransform t = AffineTransform::rotation(M_PI / 2);
  const Point p = t.apply({1, 0});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);  // clockwise on a y-down screen
  const Rect box = t.applyToRect(Rect(-240, -160, 480, 320));
  EXPECT_NEAR(box.width(), 320, 1e-9);
  EXPECT_NEAR(box.height(), 480, 1e-9);
  const AffineTransform m = t.translated(5, 7).scaled(2, 3);
  const Point q = m.inverted().apply(m.apply({3, -4}));
  EXPECT_NEAR(q.x, 3, 1e-9);
  EXPECT_NEAR(q.y, -4, 1e-9);
  // A zero x scale flattens the plane onto a line, so no inverse exists.
  EXPECT_FALSE(AffineTransform::scale(0, 1).invertible());
}

TEST(GeometryTest, InterpolationTurnsTheShortWayAndKeepsScale) {
  const AffineTransform from = AffineTransform::identity();
  const AffineTransform to = AffineTransform::rotation(M_PI / 2).concat(AffineTransform::scale(2, 2));
  const AffineTransform mid = AffineTransform::interpolate(from, to, 0.5);
  // Halfway: a 45-degree turn at scale 1.5, not a shear.
  const Point p = mid.apply({1, 0});
  EXPECT_NEAR(std::hypot(p.x, p.y), 1.5, 1e-9);
  EXPECT_NEAR(std::atan2(p.y, p.x), M_PI / 4, 1e-9);
  // The short way from 0.1 to 2 * M_PI - 0.1 is back by 0.2, so halfway is angle 0; averaging the
  // raw angles would give M_PI.
  const AffineTransform back =
      AffineTransform::interpolate(AffineTransform::rotation(0.1), AffineTransform::rotation(2 * M_PI - 0.1), 0.5);
  EXPECT_TRUE(back.isIdentity());
}

}  // namespace
}  // namespace ui
