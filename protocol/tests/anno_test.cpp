// Annotation records: initial values, tag checks, leader and placement
// rules, copy and size.
#include <gtest/gtest.h>

#include "protocol/anno.h"
#include "svrsys/status.h"
#include "testing/feature_fixtures.h"

namespace {

using vak::feature::test::pointsOf;
using vak::feature::test::shapeOf;

// Ties a record's life to the test scope, so it is freed even when a failed ASSERT leaves the test
// early. The constructor uses EXPECT because ASSERT returns from the function, which a constructor
// does not allow.
struct AnnoPtr {
  ANNO* a = nullptr;
  AnnoPtr() { EXPECT_EQ(VKS_anno_create(&a), 0); }
  ~AnnoPtr() { VKS_anno_free(a); }
};

TEST(Anno, NewRecord) {
  AnnoPtr r;
  EXPECT_STREQ(r.a->tag, "AnO");
  EXPECT_EQ(r.a->int_property_1, 0);
  EXPECT_EQ(r.a->int_property_2, 0);
  // This integer starts at 7, not 0, and CopyMakesTheTargetEqual expects the same 7 in its target.
  EXPECT_EQ(r.a->int_property_3, 7);
  EXPECT_EQ(r.a->real_property_4, 0.0);
  EXPECT_EQ(r.a->text[0], '\0');
  EXPECT_EQ(r.a->leader, nullptr);
  EXPECT_EQ(r.a->alignment, nullptr);
  EXPECT_EQ(VKS_anno_info_ok(r.a), 0);
  EXPECT_EQ(VKS_anno_size(r.a), sizeof(ANNO));
  EXPECT_EQ(VKS_anno_create(nullptr), vak::VK_INVALID_POINTER);
}

TEST(Anno, RecordsWithoutTheTagAreRefused) {
  // Value initialisation zeroes the tag, so it cannot match "AnO" and each call below must refuse
  // the record.
  ANNO bad{};
  EXPECT_EQ(VKS_anno_info_ok(nullptr), vak::VK_INVALID_ANNO_OBJECT);
  EXPECT_EQ(VKS_anno_info_ok(&bad), vak::VK_INVALID_ANNO_OBJECT);
  // The size function answers 0 for a bad record where the other calls return an error code.
  EXPECT_EQ(VKS_anno_size(&bad), 0u);
  auto line = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  EXPECT_EQ(VKS_anno_set_leader(&bad, line.get()), vak::VK_INVALID_ANNO_OBJECT);
  EXPECT_EQ(VKS_anno_set_placement(nullptr, line.get()), vak::VK_INVALID_ANNO_OBJECT);
  AnnoPtr r;
  EXPECT_EQ(VKS_anno_set_leader(r.a, nullptr), vak::VK_INVALID_SHAPE_OBJECT);
}

TEST(Anno, LeaderIsACopyAndANilShapeRemovesIt) {
  AnnoPtr r;
  auto line = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  ASSERT_EQ(VKS_anno_set_leader(r.a, line.get()), 0);
  ASSERT_NE(r.a->leader, nullptr);
  // A different address with equal points shows that the record holds its own copy, so line can be
  // freed independently.
  EXPECT_NE(r.a->leader, line.get());
  EXPECT_EQ(pointsOf(*r.a->leader), pointsOf(*line));
  // Point storage counts as 8 bytes for each slot of capacity, not for each point in use.
  EXPECT_EQ(VKS_anno_size(r.a), sizeof(ANNO) + sizeof(FgShape) + sizeof(FgCoordRef) +
                                    8 * static_cast<size_t>(r.a->leader->capacity));

  auto nil = vak::geometry::makeShape();
  ASSERT_EQ(VKS_anno_set_leader(r.a, nil.get()), 0);
  EXPECT_EQ(r.a->leader, nullptr);
}

TEST(Anno, SizeOfALeaderWithFiftyPoints) {
  AnnoPtr r;
  auto line = shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}});
  ASSERT_EQ(VKS_anno_set_leader(r.a, line.get()), 0);
  // The line has two points but room for 50, so the storage part is 50 * 8 = 400 bytes.
  ASSERT_EQ(r.a->leader->capacity, 50);
  EXPECT_EQ(VKS_anno_size(r.a), sizeof(ANNO) + sizeof(FgShape) + sizeof(FgCoordRef) + 400);
  ASSERT_EQ(VKS_anno_alignment_alloc(&r.a->alignment), 0);
  EXPECT_EQ(VKS_anno_size(r.a), sizeof(ANNO) + sizeof(FgShape) + sizeof(FgCoordRef) + 400 + 104);
}

TEST(Anno, PlacementInAnotherCoordinateReferenceIsRefused) {
  AnnoPtr r;
  // The temporary shape is destroyed at the end of this statement, which works only because the
  // setter copies it.
  ASSERT_EQ(VKS_anno_set_leader(r.a, shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}}).get()), 0);
  auto first = shapeOf(FG_SHAPE_POINT, {{5, 5}});
  ASSERT_EQ(VKS_anno_set_placement(r.a, first.get()), 0);

  vak::geometry::CoordRefPtr other = vak::geometry::makeCoordRef();
  ASSERT_EQ(FgCoordRefSetXY(other.get(), 100.0, 200.0, 1000.0), FG_SUCCESS);
  auto elsewhere = vak::geometry::makeShape(other.get());
  // The point array must exist before points[0] is written. The shape is filled by hand so that it
  // keeps the reference given to makeShape.
  ASSERT_EQ(FgsShapeAllocate(elsewhere.get(), 1, 0, 0), FG_SUCCESS);
  elsewhere->points[0] = {9, 9};
  elsewhere->num_points = 1;
  elsewhere->entity = FG_SHAPE_POINT;
  EXPECT_EQ(VKS_anno_set_placement(r.a, elsewhere.get()), vak::VK_COORDREF_MISMATCH);
  // A refused call must leave the earlier placement as it was.
  EXPECT_EQ(pointsOf(*r.a->placement), (std::vector<POINT>{{5, 5}}));
  // Without a leader the same shape is accepted.
  ASSERT_EQ(VKS_anno_set_leader(r.a, vak::geometry::makeShape().get()), 0);
  EXPECT_EQ(VKS_anno_set_placement(r.a, elsewhere.get()), 0);
}

TEST(Anno, CopyMakesTheTargetEqual) {
  AnnoPtr source;
  AnnoPtr target;
  source.a->int_property_1 = 11;
  source.a->real_property_2 = 2.5;
  std::strcpy(source.a->text, "label");
  ASSERT_EQ(VKS_anno_set_placement(source.a, shapeOf(FG_SHAPE_POINT, {{3, 4}}, {7}).get()), 0);
  // The target gets an alignment block and a leader that the source lacks, so the copy has to
  // remove them and not just add what the source has.
  ASSERT_EQ(VKS_anno_alignment_alloc(&target.a->alignment), 0);
  ASSERT_EQ(VKS_anno_set_leader(target.a, shapeOf(FG_SHAPE_LINE, {{1, 1}, {2, 2}}).get()), 0);

  ASSERT_EQ(VKS_anno_copy(source.a, target.a), 0);
  EXPECT_EQ(target.a->int_property_1, 11);
  EXPECT_EQ(target.a->int_property_3, 7);
  EXPECT_EQ(target.a->real_property_2, 2.5);
  EXPECT_STREQ(target.a->text, "label");
  EXPECT_EQ(target.a->alignment, nullptr);  // the source has none
  EXPECT_EQ(target.a->leader, nullptr);
  ASSERT_NE(target.a->placement, nullptr);
  // Each record needs its own placement, since both destructors run and a shared one would be
  // freed twice.
  EXPECT_NE(target.a->placement, source.a->placement);
  EXPECT_EQ(pointsOf(*target.a->placement), (std::vector<POINT>{{3, 4}}));
  EXPECT_EQ(target.a->placement->zvals[0], 7);
  EXPECT_EQ(VKS_anno_copy(nullptr, target.a), vak::VK_INVALID_POINTER);
}

TEST(Anno, AlignmentBlockHelpers) {
  ANNO_ALIGNMENT* block = nullptr;
  ASSERT_EQ(VKS_anno_alignment_alloc(&block), 0);
  EXPECT_EQ(block->alignment_real_2, 0.0);
  VKS_anno_alignment_free(&block);
  EXPECT_EQ(block, nullptr);
  // The pointer is already null here, and the next call passes no pointer at all. Both must simply
  // return.
  VKS_anno_alignment_free(&block);
  VKS_anno_alignment_free(nullptr);
  EXPECT_EQ(VKS_anno_alignment_alloc(nullptr), vak::VK_INVALID_POINTER);
  VKS_anno_free(nullptr);
}

}  // namespace
