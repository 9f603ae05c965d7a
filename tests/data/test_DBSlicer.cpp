// Slice stacks: order, clamping and exact ownership of their images. An image's deletion is
// seen through its data set, which the image deletes with itself.
#include "data/DBDataset.h"
#include "data/DBSlicer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// Counts how often each image's data set was deleted.
class Deletions
{
public:
    // The caller owns the returned image. Its data set writes into this object when it dies, so an
    // image must be deleted while the Deletions that made it still exists.
    DBDataset* image(int id)
    {
        return new DBDataset(new TrackedDataset(this, id), QStringLiteral("image-%1").arg(id));
    }
    // An id without any deletion has no map entry, so the lookup goes through find and answers 0.
    int count(int id) const
    {
        const auto it = m_counts.find(id);
        return it == m_counts.end() ? 0 : it->second;
    }

private:
    class TrackedDataset : public DcmDataset
    {
    public:
        TrackedDataset(Deletions* owner, int id) : m_owner(owner), m_id(id) {}
        // operator[] creates a missing counter at 0, so the first deletion leaves 1.
        ~TrackedDataset() override { ++m_owner->m_counts[m_id]; }

    private:
        // Not owned. The tests declare Deletions before the stack: locals are destroyed in reverse
        // order, so the stack deletes its images while this pointer is still valid.
        Deletions* m_owner;
        int m_id;
    };
    std::map<int, int> m_counts;
};

// Flattens a stack into its file paths, so that one comparison checks number and order together.
// An empty entry shows up as "null" instead of being dereferenced.
QStringList order(const DBSlicer& stack)
{
    QStringList names;
    for (int i = 0; i < stack.GetSlicerNum(); ++i)
        names << (stack.GetSlicer(i) ? stack.GetSlicer(i)->filePath : QStringLiteral("null"));
    return names;
}

} // namespace

TEST(DBSlicer, DestroyingTheStackDeletesEveryImageOnce)
{
    Deletions deleted;
    {
        DBSlicer stack;
        stack.AddSlicer(deleted.image(1));
        // A null takes a position of its own. GetSlicer also answers null outside the stack, so
        // the count of 3 is what shows that the entry exists.
        stack.AddSlicer(nullptr);
        stack.AddSlicer(deleted.image(2));
        EXPECT_EQ(stack.GetSlicerNum(), 3);
        EXPECT_EQ(stack.GetSlicer(1), nullptr);
    }
    EXPECT_EQ(deleted.count(1), 1);
    EXPECT_EQ(deleted.count(2), 1);
}

TEST(DBSlicer, PositionsOutsideTheStackAreRefusedOrClamped)
{
    Deletions deleted;
    DBSlicer stack;
    stack.AddSlicer(deleted.image(1));
    stack.AddSlicer(deleted.image(2));
    EXPECT_EQ(stack.GetSlicer(-1), nullptr);
    EXPECT_EQ(stack.GetSlicer(2), nullptr);
    // -5 is clamped to the front, which makes the stack 0, 1, 2. Position 6 then lies beyond the
    // size of 3 and is clamped to the end.
    stack.InsertSlicer(deleted.image(0), -5);
    stack.InsertSlicer(deleted.image(3), 3 + 3);
    EXPECT_EQ(order(stack), QStringList({"image-0", "image-1", "image-2", "image-3"}));
    EXPECT_FALSE(stack.RemoveSlicer(4));
    EXPECT_FALSE(stack.RemoveSlicer(-1));
    // A refused replacement leaves the new image with the caller, hence the delete at the end of
    // the test.
    DBDataset* spare = deleted.image(9);
    EXPECT_FALSE(stack.ReplaceSlicer(spare, 4));
    EXPECT_EQ(stack.GetSlicerNum(), 4);
    delete spare;
}

TEST(DBSlicer, RemovedImagesBelongToTheCallerReplacedOnesAreDeleted)
{
    Deletions deleted;
    DBSlicer stack;
    DBDataset* a = deleted.image(1);
    DBDataset* b = deleted.image(2);
    stack.AddSlicer(a);
    stack.AddSlicer(b);

    EXPECT_TRUE(stack.RemoveSlicer(a));
    EXPECT_FALSE(stack.RemoveSlicer(a)) << "no longer in the stack";
    EXPECT_EQ(deleted.count(1), 0);
    EXPECT_EQ(a->filePath, QStringLiteral("image-1")) << "still valid";
    delete a;

    // With the first image removed, image 2 has moved up to position 0 and is the one replaced
    // here.
    EXPECT_TRUE(stack.ReplaceSlicer(deleted.image(3), 0));
    EXPECT_EQ(deleted.count(2), 1) << "the replaced image is deleted";
    DBDataset* c = stack.GetSlicer(0);
    // Replacing an image with itself must skip the deletion, or the stack would keep a pointer to
    // freed memory.
    EXPECT_TRUE(stack.ReplaceSlicer(c, 0)) << "replacing an image with itself";
    EXPECT_EQ(deleted.count(3), 0);
    EXPECT_EQ(stack.GetSlicer(0), c);

    EXPECT_TRUE(stack.RemoveSlicer(0));
    EXPECT_EQ(stack.GetSlicerNum(), 0);
    delete c;
}

TEST(DBSlicer, AnImageIsHeldAtMostOnce)
{
    Deletions deleted;
    {
        DBSlicer stack;
        DBDataset* a = deleted.image(1);
        DBDataset* b = deleted.image(2);
        stack.AddSlicer(a);
        stack.AddSlicer(b);
        // Both repeats are ignored without moving anything: image 1 does not go to the end, nor
        // image 2 to the front. A second entry would make the stack delete the same image twice.
        stack.AddSlicer(a);
        stack.InsertSlicer(b, 0);
        EXPECT_EQ(order(stack), QStringList({"image-1", "image-2"}));
        EXPECT_FALSE(stack.ReplaceSlicer(a, 1)) << "a is already at position 0";
        EXPECT_EQ(order(stack), QStringList({"image-1", "image-2"}));
    }
    EXPECT_EQ(deleted.count(1), 1);
    EXPECT_EQ(deleted.count(2), 1);
}

TEST(DBSlicer, ReorderAppliesOnlyPermutations)
{
    struct Case
    {
        const char* name;
        QList<int> order;
        QStringList expected;
    };
    // Entry i of an order names the old position whose image moves to place i, so {2, 0, 1} puts
    // image-2 first. The inverse reading would give 1, 2, 0, which the three-way rotation tells
    // apart. {0, 0, 1} would hold image-0 twice and lose image-2.
    const Case cases[] = {
        {"Permutation", {2, 0, 1}, {"image-2", "image-0", "image-1"}},
        {"Identity", {0, 1, 2}, {"image-0", "image-1", "image-2"}},
        {"TooShort", {1, 0}, {"image-0", "image-1", "image-2"}},
        {"TooLong", {0, 1, 2, 0}, {"image-0", "image-1", "image-2"}},
        {"InvalidPosition", {2, 7, 1}, {"image-0", "image-1", "image-2"}},
        {"RepeatedPosition", {0, 0, 1}, {"image-0", "image-1", "image-2"}},
        {"Negative", {-1, 0, 1}, {"image-0", "image-1", "image-2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Deletions deleted;
        {
            DBSlicer stack;
            for (int i = 0; i < 3; ++i)
                stack.AddSlicer(deleted.image(i));
            stack.ReorderSlicers(c.order);
            EXPECT_EQ(order(stack), c.expected);
        }
        // Applied or refused, an order must neither lose nor double an image.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(deleted.count(i), 1) << "image " << i;
    }
}

TEST(DBSlicer, TheCopyLikeConstructorStartsEmpty)
{
    Deletions deleted;
    DBSlicer first;
    first.AddSlicer(deleted.image(1));
    // The new stack takes nothing from the one passed in; with shared images both destructors
    // would delete them.
    DBSlicer second(&first);
    EXPECT_EQ(second.GetSlicerNum(), 0);
    EXPECT_EQ(first.GetSlicerNum(), 1);
}
