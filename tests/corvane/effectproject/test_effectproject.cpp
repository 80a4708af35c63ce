// The photo project effect: its parameters and tool, heal strokes, presets,
// and the camera and lens matching of its input.
#include "corvane/healing/spotheal/thealingproc.h"
#include "imageio/lensfuntestsupport.h"
#include "projecttestsupport.h"
#include "core/testimages.h"
#include <QtTest/QSignalSpy>

namespace {

// The pixels are the same for every call, so only the EXIF entries decide whether a camera and
// lens are found.
TSMat rawWith(const lenstest::ExifEntries& exif)
{
    return lenstest::withExif(vltest::loadPhoto("chelsea.png", 3, CV_16U, 257.0), exif, true);
}

}

TEST_F(ProjectScene, ANewProjectStartsWithNeutralCorrections)
{
    auto project = readyProject();
    EXPECT_TRUE(project->cameraList().isEmpty());
    EXPECT_TRUE(project->lensList().isEmpty());
    EXPECT_EQ(project->activeTool(), 0);
    EXPECT_EQ(project->cropSize(), QSizeF(1, 1));
    EXPECT_EQ(project->cropScale(), 1.0f);
    EXPECT_TRUE(project->useInputAlphaAsRootMask());
    EXPECT_TRUE(project->healingCmdList().isEmpty());

    QSignalSpy tool(project.get(), &TEffectProject::activeToolChanged);
    QSignalSpy params(project.get(), &TEBase::paramsChanged);
    // Setting the value it already has must not signal; the same holds for the second of the two
    // crop calls below, hence one signal in total.
    project->setActiveTool(0);
    EXPECT_EQ(tool.count(), 0);
    project->setActiveTool(TEffectProject::ACTIVETOOL_CROP);
    project->setActiveTool(TEffectProject::ACTIVETOOL_CROP);
    ASSERT_EQ(tool.count(), 1);
    EXPECT_EQ(tool.first().first().toInt(), 3);
    EXPECT_EQ(params.count(), 0) << "the tool is state, no parameter";

    // Undo brings the tool back with the parameters.
    project->setUndoPoint();
    project->setActiveTool(TEffectProject::ACTIVETOOL_LENS);
    project->setcropRotation(12.5f);
    project->setUndoPoint();
    project->undo();
    EXPECT_EQ(project->activeTool(), 3);
    EXPECT_EQ(project->cropRotation(), 0.0f);
}

TEST_F(ProjectScene, HealStrokesGrowTheCommandList)
{
    auto project = readyProject();
    QSignalSpy listChanged(project.get(), &TEffectProject::healingCmdListChanged);
    project->healingStrokeAddPoint(QPointF(0.5, 0.5));
    EXPECT_TRUE(project->healingCmdList().isEmpty()) << "no stroke started";

    // Each start appends a command of its own, even when the one before got no points. Points go
    // to the last command, so the first stroke stays empty and the second gets both.
    project->healingStrokeStart(0.02f);
    project->healingStrokeStart(0.03f);
    project->healingStrokeAddPoint(QPointF(0.25, 0.5));
    project->healingStrokeAddPoint(QPointF(0.3, 0.5));
    const QVariantList list = project->healingCmdList();
    ASSERT_EQ(list.size(), 2);
    const QVariantMap first = list[0].toMap(), second = list[1].toMap();
    EXPECT_NE(first.value("uid"), second.value("uid"));
    EXPECT_TRUE(first.value("stroke").toList().isEmpty());
    EXPECT_EQ(second.value("stroke").toList().size(), 2);
    EXPECT_FLOAT_EQ(second.value("maskRadius").toFloat(), 0.03f);
    EXPECT_EQ(listChanged.count(), 0) << "strokes write the list without the property's signal";

    // A list ending in something else than a heal command is left alone.
    QVariantList other = list;
    // The list now ends in a command of type "clone", so the point added below has no heal stroke
    // to join although heal commands come before it.
    other.append(QVariantMap{{"type", "clone"}, {"stroke", QVariantList()}});
    project->sethealingCmdList(other);
    EXPECT_EQ(listChanged.count(), 1);
    // Comparing the whole list afterwards also shows that the point didn't slip into an earlier
    // heal command.
    project->healingStrokeAddPoint(QPointF(0.9, 0.9));
    EXPECT_EQ(project->healingCmdList(), other);
}

TEST_F(ProjectScene, OnlyTheAspectRatioChoiceGoesIntoPresets)
{
    auto project = readyProject();
    // Several values are moved off their defaults and a stroke is started, so a key left out of
    // the preset is not missing merely because nothing was changed.
    project->setcropAspectRatioIndex(4);
    project->setcropRotation(3.0f);
    project->setdistortion(0.2f);
    project->healingStrokeStart(0.02f);
    const QVariantMap preset = project->getPreset();
    EXPECT_EQ(preset.value("cropAspectRatioIndex").toInt(), 4);
    // Checks for the key itself, not its value: even a default value stored in the preset would
    // fail.
    for (const char* key : {"cropCenterOffset", "cropRotation", "cropSize", "cropSizePixels", "cropScale",
                            "autoCorrection", "distortion", "caR", "caB", "vignettingA", "vignettingM", "pvertical",
                            "phorizontal", "useInputAlphaAsRootMask", "healingCmdList"})
        EXPECT_FALSE(preset.contains(key)) << key;
}

TEST_F(ProjectScene, TheInputsCameraAndLensDecideTheAutomaticCorrection)
{
    auto project = readyProject();
    // A second project that never gets an input, used to see what the first one's input changes
    // for others.
    auto other = readyProject();
    // The count runs through the test: the first match turns the correction on (1) and the unknown
    // camera turns it off (2).
    QSignalSpy autoChanged(project.get(), &TEffectProject::autoCorrectionChanged);
    QSignalSpy cameras(project.get(), &TEffectProject::cameraListChanged);

    // A database pair fills both lists and turns the correction on, for this
    // project and as the default of every project.
    project->setInput(rawWith(lenstest::canonAt24mm()));
    EXPECT_FALSE(project->cameraList().isEmpty());
    EXPECT_FALSE(project->lensList().isEmpty());
    EXPECT_TRUE(project->autoCorrection());
    EXPECT_EQ(autoChanged.count(), 1);
    EXPECT_EQ(cameras.count(), 1);
    EXPECT_TRUE(other->defaultValue("autoCorrection").toBool());
    EXPECT_FALSE(other->autoCorrection()) << "only its default follows";
    // Resetting is what carries the changed default into the current value of a project that
    // already exists.
    other->resetParams();
    EXPECT_TRUE(other->autoCorrection());

    // A raw input of an unknown camera: no lists, no automatic correction.
    project->setInput(rawWith({{"Exif.Image.Make", "Nobody"}, {"Exif.Image.Model", "Prototype 1"}}));
    EXPECT_TRUE(project->cameraList().isEmpty());
    EXPECT_TRUE(project->lensList().isEmpty());
    EXPECT_FALSE(project->autoCorrection());
    EXPECT_FALSE(other->defaultValue("autoCorrection").toBool());
    EXPECT_EQ(autoChanged.count(), 2);

    // A non-raw input, and an empty one (which changes nothing).
    project->setInput(rawWith(lenstest::canonAt24mm()));
    ASSERT_TRUE(project->autoCorrection());
    project->setInput(TSMat(vltest::loadPhoto("chelsea.png", 3, CV_16U, 257.0)));
    EXPECT_TRUE(project->cameraList().isEmpty());
    EXPECT_FALSE(project->autoCorrection());
    // Matched once more so that the empty input meets filled lists and an active correction, where
    // any reset would be noticed.
    project->setInput(rawWith(lenstest::canonAt24mm()));
    project->setInput(TSMat());
    EXPECT_TRUE(project->autoCorrection());
    EXPECT_FALSE(project->cameraList().isEmpty());
}
