// What the tools find wrong with a rig: torvi-check's hints and scene findings, and the same
// findings told by torvi-run on stderr and in its JSON, with --strict.
#include <functional>

#include "check_rig.h"
#include "tools_support.h"

namespace {

using namespace tools_test;

// A plain substring search, case and spaces included. An empty part is found in any text, so the
// cases that expect no hint or suggestion branch on the empty string first and look for the hint's
// fixed wording instead.
bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The findings of one kind in a JSON report.
std::vector<json> ofKind(const json& findings, const std::string& kind) {
  // The matches keep the report's order, so found[0] is the first finding of that kind. Findings
  // of other kinds are dropped without a word: a caller that needs a quiet report has to compare
  // the whole "findings" array. With no match the result is empty, so callers check its size
  // before they index it.
  std::vector<json> found;
  for (const json& finding : findings)
    if (finding["kind"] == kind) found.push_back(finding);
  return found;
}

// Target, control and morph start as the same eight points, and each case then bends the control
// or the morph in memory before the files are written. The target is never changed, so a hint can
// come from nothing but that one change. Both forms of the report are read, since the hint has to
// be the same in each.
TEST(CheckHints, EachHintIsGivenWhereItFitsAndOnlyThere) {
  const std::string moved = ": was the control moved after it was cut from the skin?";
  struct Case {
    const char* name;
    std::function<void(Points& control, Points& morph)> change;
    std::string hint;  // empty: no hint at all
  } cases[] = {
      {"every point moved along x",
       [](Points& c, Points&) {
         // All eight points take the same step along one axis, so a single offset explains every
         // mismatch and the hint can name the axis.
         for (auto& p : c) p.x += 0.001f;
       },
       "every point is 0.001 off along x" + moved},
      {"every point moved down",
       [](Points& c, Points&) {
         // The hint puts the direction in the axis name and keeps the distance positive: -0.002 in
         // y is told as "0.002 off along -y".
         for (auto& p : c) p.y -= 0.002f;
       },
       "every point is 0.002 off along -y" + moved},
      {"every point moved aslant",
       [](Points& c, Points&) {
         // With x and z both changed no single axis describes the shift, so the hint gives the
         // whole offset, (0.001, 0, 0.001).
         for (auto& p : c) p.x += 0.001f, p.z += 0.001f;
       },
       "every point is off by the same (0.001, 0, 0.001)" + moved},
      {"two points off in different ways",
       [](Points& c, Points&) {
         // Points 5 and 6 are off by different offsets and the other six still match, so no common
         // move explains the control and a hint would mislead.
         c[5].x += 0.001f;
         c[6].y += 0.25f;
       },
       ""},
      {"one point off", [](Points& c, Points&) { c[5].x += 0.001f; }, ""},
      {"a morph numbered the other way round",
       [](Points&, Points& m) { std::reverse(m.begin(), m.end()); },
       "the morph's points may be in another order (morph point k pulls control point k)"},
      {"a morph that moves one point", [](Points&, Points& m) { m[3].z += 0.5f; }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    Points control = grid(8), morph = grid(8);
    c.change(control, morph);
    writeObject(scratch / "target.lwo", grid(8));
    writeObject(scratch / "control.lwo", control);
    writeObject(scratch / "morph.lwo", morph);
    std::vector<std::string> files = {(scratch / "target.lwo").string(),
                                      (scratch / "control.lwo").string(),
                                      (scratch / "morph.lwo").string()};
    Outcome text = torviCheck(files, scratch.dir());
    // The same three files in the same order, target, control, morph, are checked again, so the
    // two outputs differ by the format alone.
    files.push_back("--json");
    Outcome asJson = torviCheck(files, scratch.dir());
    json hints = json::parse(asJson.out)["hints"];
    if (c.hint.empty()) {
      EXPECT_EQ(hints, json::array()) << text.out;
      EXPECT_FALSE(holds(text.out, "hint: ")) << text.out;
    } else {
      // The size must hold before hints[0] is read. The expected text may be just a part of the
      // hint, but the text report must then show the JSON hint in full, on a line of its own.
      ASSERT_EQ(hints.size(), 1u) << text.out;
      EXPECT_TRUE(holds(hints[0].get<std::string>(), c.hint)) << hints[0];
      EXPECT_TRUE(holds(text.out, "\nhint: " + hints[0].get<std::string>() + "\n")) << text.out;
    }
  }
}

// With bare files there are no object names, so the control's path takes the name's place, both in
// front of the message and in "objects". A finding gives status 1 and a pair that binds gives 0,
// as for a scene.
TEST(PairFindings, TwoFilesGetTheSameRecordsAsAScene) {
  struct Case {
    const char* name;
    std::function<void(Scratch&)> change;
    int status;
    std::vector<std::string> kinds;
    std::string message;  // of the first, after the control's name and ": "
  } cases[] = {
      {"binds", [](Scratch&) {}, 0, {}, ""},
      {"two points off",
       [](Scratch& s) {
         // Two of eight points leave the target, so 6 still match. Only z changes, so the distance
         // is the size of that change: 0.5 for point 5, and 2 for point 6 although it moved to -2.
         // Each one's nearest target point is still the one with its own number.
         Points control = grid(8);
         control[5].z = 0.5f;
         control[6].z = -2;
         writeObject(s / "control.lwo", control);
       },
       1,
       {"partialBind"},
       "6 of 8 points have an equal target point; 2 control points have no equal target point: 5 "
       "(nearest: target point 5, 0.5 away), 6 (nearest: target point 6, 2 away)"},
      {"a target cut short",
       [](Scratch& s) {
         // The object is built in memory so that its end can be cut off before it is written. This
         // replaces the good target.lwo that the loop wrote. The damage is in the target, yet the
         // finding is a fault of the control, because it is the control that cannot bind.
         objwriter::Bytes bytes = [] {
           objwriter::ObjectWriter writer;
           writer.points(grid(8));
           return writer.bytes();
         }();
         bytes.resize(bytes.size() - 5);
         objwriter::writeBytes((s / "target.lwo").string(), bytes);
       },
       1,
       {"controlFault"},
       "the plug-in cannot read the target's points"},
      {"a morph of other points",
       [](Scratch& s) { writeObject(s / "morph.lwo", grid(3)); },
       1,
       {"controlFault"},
       "the morph object has 3 points, the control 8 (a morph is a reshaped copy of its control, "
       "point for point)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    writeObject(scratch / "target.lwo", grid(8));
    writeObject(scratch / "control.lwo", grid(8));
    writeObject(scratch / "morph.lwo", grid(8));
    // The change comes after all three good files are written, so a case overwrites just the file
    // it is about.
    c.change(scratch);
    Outcome outcome =
        torviCheck({(scratch / "target.lwo").string(), (scratch / "control.lwo").string(),
                    (scratch / "morph.lwo").string(), "--json"},
                   scratch.dir());
    EXPECT_EQ(outcome.status, c.status) << outcome.out << outcome.err;
    json findings = json::parse(outcome.out)["findings"];
    // Both sizes must agree before the loop indexes the findings. For the case that binds, this is
    // also the check that nothing at all was found.
    ASSERT_EQ(findings.size(), c.kinds.size()) << findings.dump(1);
    for (size_t f = 0; f < c.kinds.size(); ++f) EXPECT_EQ(findings[f]["kind"], c.kinds[f]);
    if (!c.kinds.empty()) {
      EXPECT_EQ(findings[0]["message"], (scratch / "control.lwo").string() + ": " + c.message);
      EXPECT_EQ(findings[0]["objects"][0], (scratch / "control.lwo").string());
    }
  }
}

// Letter case is ignored and one letter may be missing or extra. "Skn" and "Skins" are one letter
// from "Skin" and get a suggestion; "Sk" lacks two and gets none. "bulg" differs from "Bulge" in
// case and also lacks a letter, so case must be set aside before letters are counted.
TEST(CheckHints, AMisspeltNameGetsTheNameItMayMean) {
  struct Case {
    const char* target;
    const char* morph;
    std::string suggestion;  // in the control's fault; empty: none
  } cases[] = {
      {"Skn", "none", "its target \"Skn\" is no object of the scene; did you mean \"Skin\"?"},
      {"skin", "none", "its target \"skin\" is no object of the scene; did you mean \"Skin\"?"},
      {"SKIN", "none", "its target \"SKIN\" is no object of the scene; did you mean \"Skin\"?"},
      {"Skins", "none", "did you mean \"Skin\"?"},
      {"Sk", "none", ""},
      {"Sink", "none", ""},  // two letters changed
      {"Skin", "bulg",
       "its morph \"bulg\" is no object of the scene, so it blends towards "
       "nothing; did you mean \"Bulge\"?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.morph);
    Rig rig;
    rig.object("Upper")["plugins"][0]["lines"][0] = c.target;
    rig.object("Upper")["plugins"][0]["lines"][1] = c.morph;
    json out = rig.report(1);
    const json& faults = out["controls"][0]["faults"];
    if (c.suggestion.empty()) {
      EXPECT_FALSE(holds(faults.dump(), "did you mean")) << faults;
    } else {
      // The faults are searched in their dumped form, where a quote is written with a backslash.
      // The suggestion is dumped as well to get the same escapes, and the substr drops the quote
      // that opens it; the raw string would not be found.
      EXPECT_TRUE(holds(faults.dump(), json(c.suggestion).dump().substr(1, c.suggestion.size())))
          << faults;
      std::vector<json> found = ofKind(out["findings"], "controlFault");
      ASSERT_FALSE(found.empty()) << out["findings"];
      EXPECT_EQ(found[0]["objects"], json::array({"Upper"}));
      EXPECT_TRUE(holds(found[0]["hints"].dump(), "did you mean")) << found[0];
      // Each case with a suggestion misspells one name: the morph's if one is given, otherwise the
      // target's. The bare suggested name is stored beside that reference, apart from the sentence
      // in the fault.
      const bool ofMorph = std::string(c.morph) != "none";
      EXPECT_EQ(out["controls"][0][ofMorph ? "morph" : "target"]["suggestion"],
                ofMorph ? "Bulge" : "Skin");
    }
  }
}

// Each change to the rig must give exactly one finding of its kind; other kinds may turn up beside
// it, as ofKind leaves them out. The scene is checked once as JSON and once as text, and the
// message of the record must appear word for word in the text.
TEST(SceneFindings, EachIsFoundNamedAndFailsTheCheck) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    std::string kind;
    json objects;
    std::string line;  // in torvi-check's text
  } cases[] = {
      {"a target no control names",
       [](Rig& r) {
         // Spare shares the skin's file but has its own name, and controls find a target by name,
         // so none drives it. The innermost braces make a key and value pair, the next an object,
         // the outer ones an array: "plugins" must be an array even for one entry.
         r.scene["objects"].push_back(
             {{"name", "Spare"}, {"file", "skin.lwo"}, {"plugins", {{{"server", "TorviPoints"}}}}});
         r.scene["order"].push_back("Spare");
       },
       "undrivenTarget",
       {"Spare"},
       "\ntarget \"Spare\" is driven by no control: no TorviControl names it, so it stays as the "
       "host shows it\n"},
      {"a target whose controls drive nothing",
       [](Rig& r) {
         // Upper names no target any more, which leaves Lower as the one control that names Skin.
         // Lower is bound by its panel and so drives nothing unless all its points match, and the
         // new points do not. The finding therefore lists "Lower" rather than saying that no
         // control names the target.
         r.object("Upper")["plugins"][0]["lines"][0] = "none";
         r.object("Lower")["plugins"][0]["loaded"] = false;
         writeObject(r.scratch / "lower.lwo", grid(4, 2));
       },
       "undrivenTarget",
       {"Skin"},
       "\ntarget \"Skin\" is driven by no control: the controls that name it (\"Lower\") drive "
       "none "
       "of its points"},
      {"a morph no control names",
       [](Rig& r) {
         r.scene["objects"].push_back(
             {{"name", "Spare"}, {"file", "bulge.lwo"}, {"plugins", {{{"server", "TorviMorph"}}}}});
         r.scene["order"].push_back("Spare");
       },
       "unnamedMorph",
       {"Spare"},
       "\nmorph \"Spare\" is named by no control: no TorviControl blends towards it\n"},
      {"a morph that stays behind its turning control",
       [](Rig& r) {
         // The gap shows only once the control has turned. At frame 0 the rotation is zero and
         // morph and control stand together; by frame 10 Lower has turned by 90 while Bulge, which
         // has no parent here, has stayed. A scene of frame 0 alone would show nothing.
         r.scene["frames"] = {{"first", 0}, {"last", 10}};
         r.object("Lower")["motion"] = {{{"frame", 0}, {"rotation", {0, 0, 0}}},
                                        {{"frame", 10}, {"rotation", {0, 90, 0}}}};
       },
       "morphNotFollowing",
       {"Bulge", "Lower"},
       "\n  morph \"Bulge\" does not move with its control \"Lower\": at frame 10 its points stand "
       "up to "},
      {"no target at all", [](Rig& r) { r.object("Skin")["plugins"] = json::array(); },
       "noTorviPoints", json::array(),
       "\nthe scene has no TorviPoints: no object follows any control\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.change(rig);
    json out = rig.report(1);
    EXPECT_EQ(out["ok"], false);
    std::vector<json> found = ofKind(out["findings"], c.kind);
    ASSERT_EQ(found.size(), 1u) << out["findings"].dump(1);
    EXPECT_EQ(found[0]["objects"], c.objects);
    Outcome text = rig.check(false);
    EXPECT_EQ(text.status, 1);
    EXPECT_TRUE(holds(text.out, c.line)) << text.out;
    EXPECT_TRUE(holds(text.out, found[0]["message"].get<std::string>())) << text.out;
  }
}

// The same turn as in the case above, with one difference: Bulge is a child of Lower, so it
// inherits the rotation and the two stay together in every frame. The whole findings array must be
// empty, not just free of this kind.
TEST(SceneFindings, AMorphParentedToItsTurningControlFollowsIt) {
  Rig rig;
  rig.scene["frames"] = {{"first", 0}, {"last", 10}};
  rig.object("Lower")["motion"] = {{{"frame", 0}, {"rotation", {0, 0, 0}}},
                                   {{"frame", 10}, {"rotation", {0, 90, 0}}}};
  rig.object("Bulge")["parent"] = "Lower";
  json out = rig.report(0);
  EXPECT_EQ(out["findings"], json::array());
}

TEST(SceneFindings, APartialBindKeepsEveryPointAndSaysWhatTheControlDrives) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    std::string line;
    size_t unmatched;
  } cases[] = {
      {"loaded: it drives what it matched",
       [](Rig& r) {
         // Upper holds target points 0 to 3. Raising point 2 by 0.25 leaves 3 of 4 bound, and
         // target point 2 is then the one that nothing drives.
         Points upper = grid(4);
         upper[2].y = 0.25f;
         writeObject(r.scratch / "upper.lwo", upper);
       },
       "Upper: 3 of 4 points bound; control point 2 has no equal target point (nearest: target "
       "point 2, 0.25 away); 1 target point is driven by nothing",
       1},
      {"bound by its panel: it drives nothing",
       [](Rig& r) {
         // Lower holds target points 4 to 7, so its point 1 belongs to target point 5. Three
         // points still match, but a control bound by its panel drives all or nothing: 0 of 4 are
         // bound and all four target points are left undriven.
         r.object("Lower")["plugins"][0]["loaded"] = false;
         Points skin = grid(8);
         Points lower(skin.begin() + 4, skin.end());
         lower[1].z = -0.5f;
         writeObject(r.scratch / "lower.lwo", lower);
       },
       "Lower: 0 of 4 points bound (3 have an equal target point, but a control bound by its "
       "panel drives nothing unless all do); control point 1 has no equal target point (nearest: "
       "target point 5, 0.5 away); 4 target points are driven by nothing",
       1},
      {"more unmatched points than the line names",
       [](Rig& r) { writeObject(r.scratch / "upper.lwo", grid(4, 0.125f)); },
       "Upper: 0 of 4 points bound; 4 control points have no equal target point: 0 (nearest: "
       "target point 0, 0.125 away), 1 (nearest: target point 1, 0.125 away), 2 (nearest: target "
       "point 2, 0.125 away), ...; 4 target points are driven by nothing",
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.change(rig);
    json out = rig.report(1);
    std::vector<json> found = ofKind(out["findings"], "partialBind");
    ASSERT_EQ(found.size(), 1u) << out["findings"].dump(1);
    EXPECT_EQ(found[0]["message"], c.line);
    ASSERT_EQ(found[0]["unmatched"].size(), c.unmatched);
    // An unmatched point is never at distance 0 from its nearest target point, since it would then
    // be equal to it and bound.
    for (const json& point : found[0]["unmatched"]) {
      EXPECT_EQ(point["position"].size(), 3u);
      EXPECT_EQ(point["nearest"]["position"].size(), 3u);
      EXPECT_GT(point["nearest"]["distance"].get<double>(), 0);
    }
    EXPECT_EQ(found[0]["numbers"]["unmatched"], c.unmatched);
  }
}

// If --order took more than one value, the scene's path after it would be swallowed as a name; the
// second set of arguments puts the option last to show that its place does not matter. Skin comes
// before both Upper and Lower, which gives two findings, one for each control. Bulge still comes
// before Lower, so the morph is in time.
TEST(SceneFindings, OrderTakesExactlyOneValueBeforeOrAfterTheScene) {
  Rig rig;
  fs::path scene = rig.write();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--order", "Skin,Bulge,Upper,Lower", scene.string(), "--json"},
        std::vector<std::string>{scene.string(), "--json", "--order", "Skin,Bulge,Upper,Lower"}}) {
    Outcome outcome = torviCheck(args, rig.scratch.dir());
    ASSERT_EQ(outcome.status, 1) << outcome.err;
    json out = json::parse(outcome.out);
    EXPECT_EQ(out["order"]["objects"], json::array({"Skin", "Bulge", "Upper", "Lower"}));
    EXPECT_EQ(ofKind(out["findings"], "targetBeforeControl").size(), 2u);
  }
}

// torvi-run tells the same findings, one line each on stderr and as records in its JSON; the run
// and its outputs go ahead, and only --strict makes a finding fail it.
TEST(RunFindings, EachFindingIsALineAndARecordAndFailsOnlyAStrictRun) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> change;
    std::vector<std::string> lines;  // on stderr, each after "torvi-run: "
    std::string kind;                // of one record in --json
  } cases[] = {
      {"a partial bind",
       [](Rig& r) {
         Points upper = grid(4);
         upper[2].y = 0.25f;
         writeObject(r.scratch / "upper.lwo", upper);
       },
       {"Upper: 3 of 4 points bound; control point 2 has no equal target point (nearest: target "
        "point 2, 0.25 away); 1 target point is driven by nothing"},
       "partialBind"},
      {"the target before its controls",
       [](Rig& r) {
         r.scene["order"] = {"Skin", "Bulge", "Upper", "Lower"};
       },
       {"order: target \"Skin\" is evaluated before its control \"Upper\", so it shows the "
        "control's previous frame: it lags a frame behind",
        "order: target \"Skin\" is evaluated before its control \"Lower\", so it shows the "
        "control's previous frame: it lags a frame behind"},
       "targetBeforeControl"},
      {"a morph after its control",
       [](Rig& r) {
         // Skin stays last, after both controls, so the target does not lag and the morph's late
         // place is the one thing wrong.
         r.scene["order"] = {"Upper", "Lower", "Bulge", "Skin"};
       },
       {"order: morph \"Bulge\" is evaluated after its control \"Lower\", so the control blends "
        "towards the morph's previous frame"},
       "morphAfterControl"},
      {"a target no control drives and a morph no control names",
       [](Rig& r) {
         // Lower loses its plug-in and is no control at all, while Upper remains one without a
         // target. Lower was also the control that named Bulge, so a single change yields three
         // findings: Upper's fault, the undriven target and the unnamed morph.
         r.object("Lower")["plugins"] = json::array();
         r.object("Upper")["plugins"][0]["lines"][0] = "none";
       },
       {"Upper: it has no target object (none is set)",
        "target \"Skin\" is driven by no control: no TorviControl names it, so it stays as the "
        "host shows it",
        "morph \"Bulge\" is named by no control: no TorviControl blends towards it"},
       "undrivenTarget"},
      {"no target at all",
       [](Rig& r) { r.object("Skin")["plugins"] = json::array(); },
       {"the scene has no TorviPoints: no object follows any control"},
       "noTorviPoints"},
      {"more targets and morphs than slots",
       [](Rig& r) {
         // With Skin these make 51 targets for 50 slots, so one is refused while the scene loads,
         // and Bulge's claim is refused at frame 0. The added targets are driven by no control
         // either, so stderr holds more lines than the two listed here.
         for (int i = 0; i < 50; ++i) {
           std::string name = "Piece" + std::to_string(i);
           r.scene["objects"].push_back(
               {{"name", name}, {"file", "skin.lwo"}, {"plugins", {{{"server", "TorviPoints"}}}}});
           r.scene["order"].push_back(name);
         }
       },
       {"the host showed the warning \"Max Torvi Objects Exceeded\" before the first frame",
        "the host showed the warning \"Max Torvi Objects Exceeded\" at frame 0"},
       "hostMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.change(rig);
    fs::path scene = rig.write(), out = rig.scratch / "out.json";
    Outcome plain = torviRun({scene.string()}, rig.scratch.dir());
    // Findings alone do not fail a plain run: the status is 0 although every expected line is on
    // stderr.
    EXPECT_EQ(plain.status, 0) << plain.err;
    for (const std::string& line : c.lines)
      EXPECT_TRUE(holds(plain.err, "torvi-run: " + line + "\n")) << plain.err;
    Outcome strict =
        torviRun({scene.string(), "--strict", "--json", out.string()}, rig.scratch.dir());
    EXPECT_EQ(strict.status, 1) << strict.err;
    // --strict changes the status and nothing else: the lines on stderr are the same, and the JSON
    // is written in full even though the run then fails with 1.
    EXPECT_EQ(strict.err, plain.err);
    ASSERT_TRUE(fs::exists(out));
    json written = json::parse(readText(out));
    EXPECT_FALSE(ofKind(written["findings"], c.kind).empty()) << written["findings"].dump(1);
    // Every line on stderr is one record, in the same order.
    size_t lines = size_t(std::count(plain.err.begin(), plain.err.end(), '\n'));
    EXPECT_EQ(written["findings"].size(), lines) << plain.err;
  }
}

// The unchanged rig must give no finding, or every strict run would fail for a reason other than
// the case's own. Empty stderr also shows that torvi-run prints no notes of success there.
TEST(RunFindings, ASoundRigIsQuietEvenWhenStrict) {
  Rig rig;
  fs::path out = rig.scratch / "out.json";
  Outcome outcome =
      torviRun({rig.write().string(), "--strict", "--json", out.string()}, rig.scratch.dir());
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(json::parse(readText(out))["findings"], json::array());
}

}  // namespace
