// The list of open projects as the interface uses it: rows, roles,
// thumbnails, the current project, and deleting rows while they work.
#include "projecttestsupport.h"
#include "server/servertestsupport.h"
#include "corvane/teffectlist.h"
#include "core/testimages.h"
#include <QtCore/QUrl>
#include <QtTest/QAbstractItemModelTester>
#include <QtTest/QSignalSpy>

namespace {

TSMat named(const cv::Mat& pixels, const QString& name)
{
    TSMat m(pixels);
    m.setName(name);
    m.setProperty("fullPath", QUrl::fromLocalFile("/photos/" + name).toString());
    return m;
}

TSMat thumbOf(const TEffectList& list, int row)
{
    return list.data(list.index(row, 0), TEffectList::ThumbnailRole).value<TSMat>();
}

}

TEST_F(ProjectScene, ListRowsRolesAndThumbnails)
{
    TEffectList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(list.rowCount(), 0);
    EXPECT_EQ(list.currentIndex(), -1);
    EXPECT_EQ(list.thumbnailSize(), QSize(300, 260));
    // Before any row exists the list already offers a project of its own; the pointer is kept to
    // check at the end that a row's project has replaced it.
    TEffect* own = list.teffectPtr().ptr();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(list.roleNames().value(257), QByteArray("thumbnail"));
    EXPECT_EQ(list.roleNames().value(260), QByteArray("name"));

    QSignalSpy current(&list, &TEffectList::teffectPtrChanged);
    cv::Mat big;
    // Far larger than the thumbnail box, so it has to shrink: the width allows 300/6000 = 0.05 and
    // the height 260/4000 = 0.065, and the smaller factor gives 300x200. Nearest neighbour
    // enlarging keeps the photo's mean colour close to the original for the check below.
    cv::resize(photo16("coffee.png"), big, cv::Size(6000, 4000), 0, 0, cv::INTER_NEAREST);
    TSMat first = named(big, "coffee.png");
    first.setProperty("procCount", 2);
    list.newTEffect(first);
    EXPECT_EQ(list.currentIndex(), 0);
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(list.teffectPtr().ptr(), list.getTEffectPtr(0).ptr());
    EXPECT_EQ(list.getTEffectPtr(0).ptr()->input(), first);

    // At 200x100 this already fits the 300x260 box, and the row is expected to keep that size
    // rather than be enlarged.
    list.newTEffect(named(photo16("chelsea.png").colRange(0, 200).rowRange(0, 100).clone(), "small.png"));
    list.newTEffect(QSize(40, 30), QColor(200, 100, 50, 255));
    EXPECT_EQ(list.currentIndex(), 0) << "later rows do not take over";
    EXPECT_EQ(current.count(), 1);
    ASSERT_EQ(list.rowCount(), 3);

    struct Row
    {
        QSize thumb;
        QString fullPath;
        int procCount;
        QString name;
        cv::Scalar mean; // of the thumbnail, 8 bits: not black for a canvas
    };
    // Taken from the 8-bit photo although the input has 16 bits, so the comparison also catches a
    // wrong scale in the conversion to 8 bits.
    const cv::Scalar coffee = cv::mean(vltest::loadPhoto("coffee.png", 3));
    const Row rows[] = {
        {QSize(300, 200), "file:///photos/coffee.png", 2, "coffee.png", coffee},
        {QSize(200, 100), "file:///photos/small.png", -1, "small.png", cv::Scalar(-1)},
        {QSize(40, 30), "", -1, "", cv::Scalar(200, 100, 50, 255)},
    };
    for (int r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        const QModelIndex i = list.index(r, 0);
        const TSMat thumb = thumbOf(list, r);
        EXPECT_EQ(thumb.size(), rows[r].thumb);
        EXPECT_EQ(thumb.mat().depth(), CV_8U);
        EXPECT_EQ(thumb.uid(), list.getTEffectPtr(r).ptr()->input().uid());
        EXPECT_EQ(list.data(i, TEffectList::FullPathRole).toString(), rows[r].fullPath);
        EXPECT_EQ(list.data(i, TEffectList::ProcCountRole).toInt(), rows[r].procCount);
        EXPECT_EQ(list.data(i, TEffectList::NameRole).toString(), rows[r].name);
        EXPECT_EQ(list.teffectInfo(r).value("name").toString(), rows[r].name);
        // A negative first mean marks a row whose colour is not compared, here the cropped photo.
        if (rows[r].mean[0] >= 0) {
            const cv::Scalar m = cv::mean(thumb.mat());
            // Runs over the thumbnail's own channels, so the canvas row has its alpha of 255
            // compared too; 1.5 levels leave room for resampling and rounding.
            for (int c = 0; c < thumb.channels(); ++c)
                EXPECT_NEAR(m[c], rows[r].mean[c], 1.5) << "channel " << c;
        }
    }
    // The canvas project: 8-bit RGBA of its size and colour, processed by blocks.
    EXPECT_EQ(list.getTEffectPtr(2).ptr()->input().type(), CV_8UC4);
    // With three rows, row 3 is the first one out of range: the accessors answer with an invalid
    // value, an empty map or a null project.
    EXPECT_FALSE(list.data(list.index(3, 0), TEffectList::NameRole).isValid());
    EXPECT_FALSE(list.data(list.index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_TRUE(list.teffectInfo(3).isEmpty());
    EXPECT_EQ(list.getTEffectPtr(3).ptr(), nullptr);
    EXPECT_EQ(list.getTEffectPtr(-1).ptr(), nullptr);

    // A processed thumbnail replaces the row's only when it differs.
    QSignalSpy changed(&list, &QAbstractItemModel::dataChanged);
    TEffect* project = list.getTEffectPtr(1).ptr();
    const TSMat same = thumbOf(list, 1).clone(false);
    // Emitting the project's signal by hand replaces a processing run, so the test controls
    // exactly which thumbnail reaches the list.
    emit project->previewThumbChanged(same);
    EXPECT_EQ(changed.count(), 0);
    // cv::Mat takes rows before columns, so 50, 80 reads back as QSize(80, 50).
    TSMat processed(cv::Mat(50, 80, CV_8UC3, cv::Scalar(1, 2, 3)));
    emit project->previewThumbChanged(processed);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex().row(), 1);
    EXPECT_EQ(thumbOf(list, 1).size(), QSize(80, 50)) << "kept as given, not refitted";

    QSignalSpy sizeChanged(&list, &TEffectList::thumbnailSizeChanged);
    // Equal to the size the list starts with, so only the second call counts as a change.
    list.setThumbnailSize(QSize(300, 260));
    list.setThumbnailSize(QSize(100, 100));
    EXPECT_EQ(sizeChanged.count(), 1);
    EXPECT_EQ(thumbOf(list, 0).size(), QSize(300, 200)) << "existing thumbnails stay";
    EXPECT_NE(own, list.teffectPtr().ptr());
}

TEST_F(ProjectScene, DeletingRowsMovesTheCurrentProject)
{
    TEffectList list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    TEffect* own = list.teffectPtr().ptr();
    for (int i = 0; i < 4; ++i)
        list.newTEffect(QSize(8 + i, 8), QColor(0, 0, 0, 0));
    // Waiting for each worker makes the projects idle, which the last check of this test depends
    // on.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(waitUntil([&] { return list.getTEffectPtr(i).ptr()->isReady(); }));
    QSignalSpy index(&list, &TEffectList::currentIndexChanged);
    QSignalSpy current(&list, &TEffectList::teffectPtrChanged);
    list.setCurrentIndex(2);
    // Reads as null once the project is destroyed, so it serves both to identify the project and
    // to see it go.
    TEffectPtr third = list.getTEffectPtr(2);
    ASSERT_EQ(current.count(), 1);
    list.setCurrentIndex(2);
    EXPECT_EQ(index.count(), 1) << "the same index again is no change";

    struct Step
    {
        const char* what;
        int row;
        bool ok;
        int currentAfter;
        bool projectChanges;
    };
    // Rows 0..3, current 2 (the third project).
    const Step steps[] = {
        {"below range", -1, false, 2, false},
        {"past the end", 4, false, 2, false},
        {"a row before the current", 0, true, 1, false}, // rows 1,2,3 -> current is the same project at 1
        {"a row after the current", 2, true, 1, false},
        {"the current row", 1, true, 0, true}, // the new last row takes over
    };
    // The steps build on each other. With projects A B C D and C current, deleting row 0 leaves B
    // C D with C at 1, deleting row 2 leaves B C, and deleting row 1 removes C itself, so B
    // becomes current at 0.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The spy counts over the whole test, so each step compares against the count before it.
        const int before = current.count();
        EXPECT_EQ(list.deleteTEffect(s.row), s.ok);
        EXPECT_EQ(list.currentIndex(), s.currentAfter);
        EXPECT_EQ(current.count() - before, s.projectChanges ? 1 : 0);
        // The index moved from 2 to 1 here, yet the project behind it has to be the same object,
        // which is why no project change was expected.
        if (std::string(s.what) == "a row before the current") {
            EXPECT_EQ(list.teffectPtr().ptr(), third.ptr());
        }
    }
    ASSERT_EQ(list.rowCount(), 1);
    ASSERT_TRUE(list.deleteTEffect(0));
    EXPECT_EQ(list.currentIndex(), -1);
    EXPECT_EQ(list.teffectPtr().ptr(), own) << "the list's own project is current again";
    EXPECT_TRUE(waitUntil([&] { return third.ptr() == nullptr; })) << "an idle project goes at once";
}

// A view redraws from the rows it reads when told of a removal: at that
// moment every row answers with its own project's roles, not those of the row
// that was removed.
TEST_F(ProjectScene, RowsReadDuringTheRemovalSignalAreTheRemainingOnes)
{
    TEffectList list;
    const cv::Mat pixels = photo16("chelsea.png").colRange(0, 64).rowRange(0, 48).clone();
    // Distinct names make it visible which project a row answers for.
    for (const char* name : {"a.png", "b.png", "c.png"})
        list.newTEffect(named(pixels, name));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(waitUntil([&] { return list.getTEffectPtr(i).ptr()->isReady(); }));
    QStringList seen;
    // The slot runs inside deleteTEffect, because list and receiver live on the same thread, so
    // seen is filled before the call returns.
    QObject::connect(&list, &QAbstractItemModel::rowsRemoved, &list, [&] {
        seen.clear();
        // Name and last path part are read as a pair, "b.png|b.png", so a role still served from
        // the removed row would show up as a mismatch.
        for (int row = 0; row < list.rowCount(); ++row)
            seen << list.data(list.index(row, 0), TEffectList::NameRole).toString()
                        + "|" + list.data(list.index(row, 0), TEffectList::FullPathRole).toString().section('/', -1);
    });
    struct Step
    {
        int row;
        QStringList rows;
    };
    // Rows are those at the time of the step: a goes first, then c, which has moved to row 1, then
    // b.
    const Step steps[] = {{0, {"b.png|b.png", "c.png|c.png"}}, {1, {"b.png|b.png"}}, {0, {}}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.row);
        // The placeholder tells a missing signal from the last step's empty list.
        seen = QStringList{"not emitted"};
        ASSERT_TRUE(list.deleteTEffect(step.row));
        EXPECT_EQ(seen, step.rows);
    }
}

TEST_F(ProjectScene, ARowDeletedWhileBusyIsFreedWhenItsRequestEnds)
{
    TEffectList list;
    list.newTEffect(named(photo16("retina.jpg"), "retina.jpg"));
    list.newTEffect(named(photo16("chelsea.png"), "chelsea.png"));
    // Taken before the deletion, since the row can't be used to reach the project afterwards.
    TEffectPtr busy = list.getTEffectPtr(0);
    ASSERT_TRUE(waitUntil([&] { return busy.ptr()->isReady(); }));
    QSignalSpy done(busy.ptr(), &TEffect::procDone);
    busy.ptr()->procOutput(QStringLiteral("-:SAVE_AS:-"));
    // The request has to be still running at this point, or the deletion below would exercise the
    // idle case instead.
    ASSERT_TRUE(busy.ptr()->isBusy());
    ASSERT_TRUE(list.deleteTEffect(0));
    EXPECT_EQ(list.rowCount(), 1);
    EXPECT_NE(busy.ptr(), nullptr) << "kept until its request ends";
    ASSERT_TRUE(waitUntil([&] { return busy.ptr() == nullptr; }, 60000));
    // One procDone shows that the request ran to its end instead of being dropped with the row.
    // The spy keeps its count after the project is gone.
    EXPECT_EQ(done.count(), 1);

    // A row whose project was destroyed elsewhere is simply removed.
    delete list.getTEffectPtr(0).ptr();
    EXPECT_TRUE(list.deleteTEffect(0));
    EXPECT_EQ(list.rowCount(), 0);
}
