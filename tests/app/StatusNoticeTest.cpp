// The overlap scene's notice in the status line.
#include "app/StatusNotice.h"
#include "platform/engine/Engine.h"

#include <gtest/gtest.h>

using namespace flowlens;

TEST(StatusNotice, IsShownOnceAfterTheStartHooksAndACopyWritesIntoItsOwnLine) {
    Engine engine;
    Scene& scene = engine.createEmptyScene();
    SceneObject& tmpl = scene.createTemplate("Notice");
    Text& line = tmpl.createChild("statusText").addComponent<Text>();
    StatusNotice& notice = tmpl.addComponent<StatusNotice>();
    // The handle points at the template's own line. Instantiating must redirect it to the copy's
    // child, otherwise the copy would write into the template, which the check on `line.text`
    // would catch.
    notice.statusText = Handle<Text>(line);
    notice.notice = "A plain camera gives neither planes nor feature points";

    SceneObject& copy = scene.instantiate(tmpl, nullptr);
    Text& copiedLine = *copy.child(0).getComponent<Text>();
    // Set before the first frame, so the notice has a text to replace.
    copiedLine.setText("Searching");
    engine.runFrame();
    EXPECT_EQ(copiedLine.text, "A plain camera gives neither planes nor feature points");
    EXPECT_EQ(line.text, "") << "the template's line is not the copy's";
    // A notice written again on a later frame would overwrite this within the three frames below.
    copiedLine.setText("Placing Object");
    engine.runFrames(3);
    EXPECT_EQ(copiedLine.text, "Placing Object") << "shown once, not kept";
}
