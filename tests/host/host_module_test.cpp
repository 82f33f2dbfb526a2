// The module file as the host meets it: the descriptor, refused files, the server table, and the
// activation, flags and describe of each handler server.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "hostsim/hostsim.h"

namespace {

using hostsim::Host;
using hostsim::InstanceId;
using hostsim::Module;
using hostsim::ModuleError;

// The order counts: the tests below compare this list, or its first entries, with the lookups the
// host recorded during an activation.
const std::vector<std::string> kServices = {"LW Item Info", "LW Object Info", "Info Messages"};

// Loads the module only to see it fail, and gives the error's text. An empty string means the load
// succeeded. Only ModuleError is caught, so another exception type escapes and fails the calling
// test.
std::string refusal(const std::string& path) {
  try {
    Module module(path);
  } catch (const ModuleError& error) {
    return error.what();
  }
  return "";
}

// Only builds a path; creating and removing the file is the caller's part. The suite and test
// names keep tests that run at the same time from sharing a file. It suits plain TESTs: a
// parameterised test's name carries '/', which would be read as a directory here.
std::filesystem::path scratchFile(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::filesystem::temp_directory_path() /
         (std::string("torvi-") + test->test_suite_name() + "-" + test->name() + "-" + name);
}

TEST(ModuleFile, DescriptorCarriesTheHostWordsAndStartsUp) {
  Module module(hostsim::defaultModulePath());
  const HostModuleDescriptor& descriptor = module.descriptor();
  EXPECT_EQ(descriptor.sync, 0x04121994u);
  EXPECT_EQ(descriptor.systemVersion, 2u);
  EXPECT_EQ(descriptor.machine, 0x300u);
  // Asserted, not just expected, because startup is called below and a null pointer would crash
  // the run instead of failing this test.
  ASSERT_NE(descriptor.startup, nullptr);
  ASSERT_NE(descriptor.shutdown, nullptr);
  ASSERT_NE(descriptor.servers, nullptr);
  // Start-up does no work; a second call still says the module may stay.
  EXPECT_NE(descriptor.startup(), nullptr);
}

TEST(ModuleFile, MissingFileIsRefusedNamingIt) {
  const std::string path = scratchFile("absent.p").string();
  const std::string message = refusal(path);
  EXPECT_NE(message.find("cannot load module file"), std::string::npos) << message;
  EXPECT_NE(message.find(path), std::string::npos) << message;
}

TEST(ModuleFile, FileThatIsNoLibraryIsRefused) {
  const std::filesystem::path path = scratchFile("text.p");
  {
    // The inner block closes the stream, so the text is written out before the loader opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    out << "FORM of nothing: this file is text, not a library\n";
  }
  const std::string message = refusal(path.string());
  std::filesystem::remove(path);
  EXPECT_NE(message.find("cannot load module file"), std::string::npos) << message;
  EXPECT_NE(message.find(path.string()), std::string::npos) << message;
}

// One module file that must be refused. The name becomes the end of the test's name, so it has to
// be unique and made of letters, digits or underscores; expected is a fragment of the error text,
// not the whole of it.
struct Fault {
  const char* name;
  const char* path;
  const char* expected;
};

class RefusedModule : public ::testing::TestWithParam<Fault> {};

TEST_P(RefusedModule, SaysWhatIsWrong) {
  const std::string message = refusal(GetParam().path);
  EXPECT_NE(message.find(GetParam().expected), std::string::npos) << message;
  EXPECT_NE(message.find(GetParam().path), std::string::npos) << message;
}

// The fragments also fix how numbers are printed: hexadecimal words are padded to eight digits, so
// machine 0x300 reads 0x00000300, while the system version is plain decimal. The lambda turns a
// row into a test name such as Faults/RefusedModule.SaysWhatIsWrong/WrongSync.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedModule,
    ::testing::Values(Fault{"NoDescriptor", TORVI_MODULE_NO_DESCRIPTOR,
                            "has no _mod_descrip export"},
                      Fault{"WrongSync", TORVI_MODULE_BAD_SYNC,
                            "wrong synchronisation word: expected 0x04121994, found 0x19940412"},
                      Fault{"WrongSystemVersion", TORVI_MODULE_BAD_VERSION,
                            "wrong system version: expected 2, found 3"},
                      Fault{"WrongMachine", TORVI_MODULE_BAD_MACHINE,
                            "wrong machine type: expected 0x00000300, found 0x00008664"},
                      Fault{"NullStartup", TORVI_MODULE_NULL_STARTUP, "start-up returned null"}),
    [](const auto& info) { return std::string(info.param.name); });

// A refusal must leave nothing behind in the process that stops a later load from succeeding.
TEST(ModuleFile, RefusedModuleLeavesTheGoodOneLoadable) {
  EXPECT_FALSE(refusal(TORVI_MODULE_BAD_SYNC).empty());
  Module module(hostsim::defaultModulePath());
  EXPECT_NE(module.find("DisplacementHandler", "TorviPoints"), nullptr);
}

// ---- server table ----

TEST(ServerTable, RowsInTheHostOrderEndedByTheNullRow) {
  Module module(hostsim::defaultModulePath());
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"DisplacementHandler", "TorviPoints"},
      {"DisplacementHandler", "TorviMorph"},
      {"DisplacementHandler", "TorviControl"},
      {"DisplacementInterface", "TorviControl"},
  };
  // Comparing whole vectors checks the order and the number of rows as well as their texts. The
  // activate pointers are not part of these pairs, so they are read from the raw table below.
  EXPECT_EQ(module.servers(), expected);
  const HostServerRecord* rows = module.descriptor().servers;
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(rows[i].activate, nullptr) << i;
  const HostServerRecord& end = rows[expected.size()];
  EXPECT_EQ(end.className, nullptr);
  EXPECT_EQ(end.name, nullptr);
  EXPECT_EQ(end.activate, nullptr);
}

TEST(ServerTable, FindMatchesClassAndNameTogether) {
  Module module(hostsim::defaultModulePath());
  EXPECT_NE(module.find("DisplacementHandler", "TorviControl"), nullptr);
  // One name, two servers: the handler and its settings panel.
  ASSERT_NE(module.find("DisplacementInterface", "TorviControl"), nullptr);
  EXPECT_NE(module.find("DisplacementInterface", "TorviControl"),
            module.find("DisplacementHandler", "TorviControl"));
  // Names match by exact case, and a name that exists under one class is not found under another:
  // TorviPoints has a handler but no interface.
  EXPECT_EQ(module.find("DisplacementHandler", "torvicontrol"), nullptr);
  EXPECT_EQ(module.find("DisplacementInterface", "TorviPoints"), nullptr);
  EXPECT_EQ(module.find("ImageFilterHandler", "TorviPoints"), nullptr);
}

// ---- activation ----

struct Handler {
  // The server name serves both to activate the handler and as the suffix of the test's name; the
  // description is compared whole, trailing blank included.
  const char* server;
  const char* description;
};

// A new fixture, and so a new Module, is made for every test. The hosts and records are locals of
// the test bodies, so they are gone before module_ is, and the records' function pointers lead
// into its code.
class HandlerServer : public ::testing::TestWithParam<Handler> {
 protected:
  Module module_{hostsim::defaultModulePath()};
};

// A record the module has not touched still holds this pattern in every byte.
HostDisplacementHandler untouchedRecord() {
  HostDisplacementHandler record;
  // The pattern is not zero, so that a module storing null pointers would also show up as having
  // touched the record.
  std::memset(&record, 0xA5, sizeof record);
  return record;
}

void expectFilled(const HostDisplacementHandler& record) {
  EXPECT_NE(record.create, nullptr);
  EXPECT_NE(record.destroy, nullptr);
  EXPECT_NE(record.copy, nullptr);
  EXPECT_NE(record.load, nullptr);
  EXPECT_NE(record.save, nullptr);
  EXPECT_NE(record.newTime, nullptr);
  EXPECT_NE(record.evaluate, nullptr);
  EXPECT_NE(record.flags, nullptr);
  EXPECT_NE(record.describe, nullptr);
  // The null checks alone would pass on an untouched record, since its pattern bytes read as
  // non-null pointers. This comparison shows that something was written, though not that every
  // field was.
  const HostDisplacementHandler pattern = untouchedRecord();
  EXPECT_NE(std::memcmp(&record, &pattern, sizeof record), 0);
}

TEST_P(HandlerServer, VersionBelowTwoGivesOneAndTouchesNothing) {
  // The last value is the lowest int, written as a subtraction because 2147483648 does not fit in
  // an int and cannot simply be negated as one.
  for (int version : {1, 0, -1, -2147483647 - 1}) {
    Host host(module_);
    host.setInterfaceVersion(version);
    HostDisplacementHandler record = untouchedRecord();
    const HostDisplacementHandler pattern = untouchedRecord();
    EXPECT_EQ(host.activateHandler(GetParam().server, &record), 1) << version;
    EXPECT_EQ(std::memcmp(&record, &pattern, sizeof record), 0) << version;
    // No lookups at all: the version is judged before the first service is asked for.
    EXPECT_TRUE(host.lookups().empty()) << version;
  }
}

TEST_P(HandlerServer, VersionTwoAndHigherActivate) {
  for (int version : {2, 3, 4, 1000, 2147483647}) {
    Host host(module_);
    host.setInterfaceVersion(version);
    HostDisplacementHandler record = untouchedRecord();
    EXPECT_EQ(host.activateHandler(GetParam().server, &record), 0) << version;
    expectFilled(record);
    EXPECT_EQ(host.lookups(), kServices) << version;
  }
}

TEST_P(HandlerServer, EachMissingServiceGivesTwoWithTheRecordFilled) {
  for (size_t missing = 0; missing < kServices.size(); ++missing) {
    Host host(module_);
    host.withholdService(kServices[missing]);
    HostDisplacementHandler record = untouchedRecord();
    EXPECT_EQ(host.activateHandler(GetParam().server, &record), 2) << kServices[missing];
    // The record is filled even though activation fails, so the return value alone tells a host
    // whether the handler may be used.
    expectFilled(record);
    // The lookups stop at the missing service.
    const std::vector<std::string> asked(kServices.begin(),
                                         kServices.begin() + static_cast<long>(missing) + 1);
    // The withheld service is itself recorded, hence the + 1: with missing = 1, asked holds the
    // first two names and the third is never looked up.
    EXPECT_EQ(host.lookups(), asked) << kServices[missing];
    EXPECT_TRUE(host.messages().empty());
  }
}

TEST_P(HandlerServer, ActivatingAgainLooksTheServicesUpAgain) {
  Host host(module_);
  // Both start zeroed, so bytes the module does not write compare equal and the memcmp below
  // judges only what it stored.
  HostDisplacementHandler first{}, second{};
  EXPECT_EQ(host.activateHandler(GetParam().server, &first), 0);
  EXPECT_EQ(host.activateHandler(GetParam().server, &second), 0);
  // Had the host added to its list instead of starting afresh, six names would stand here, not
  // three.
  EXPECT_EQ(host.lookups(), kServices);  // the second activation's own
  EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

TEST_P(HandlerServer, DescribeGivesItsTextInTheSameBufferEachTime) {
  Host host(module_);
  HostDisplacementHandler record{};
  ASSERT_EQ(host.activateHandler(GetParam().server, &record), 0);
  // Describe has to work without an instance, as here, as well as with one, which the next test
  // covers.
  const char* first = record.describe(nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, GetParam().description);
  const char* second = record.describe(nullptr);
  EXPECT_EQ(first, second);
  // The text is checked again after the second call: a describe that appended to its buffer would
  // still return the same pointer.
  EXPECT_STREQ(second, GetParam().description);
}

TEST_P(HandlerServer, InstanceAsksForWorldCoordinatesAndDescribesItself) {
  Host host(module_);
  hostsim::Object object;
  object.name = "Subject";
  object.restPoints = {{0, 0, 0}, {1, 0, 0}};
  const auto id = host.apply(host.addObject(object), GetParam().server);
  const hostsim::Instance& instance = host.instance(id);
  // 1 asks for world coordinates. A handler answering 0 asks for object coordinates, which
  // runFrame refuses with an error.
  EXPECT_EQ(instance.ops.flags(instance.data), 1);
  EXPECT_STREQ(instance.ops.describe(instance.data), GetParam().description);
  EXPECT_TRUE(host.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, HandlerServer,
                         ::testing::Values(Handler{"TorviPoints", "TorviPoints by Halvenor "},
                                           Handler{"TorviMorph", "Torvi Morph"},
                                           Handler{"TorviControl", "Torvi Control"}),
                         [](const auto& info) { return std::string(info.param.server); });

// A plain TEST, so it does not get the HandlerServer fixture and loads its own module. The
// parameterised tests run under Servers/HandlerServer, which keeps the two groups apart.
TEST(HandlerServer, PointsDescriptionEndsWithOneBlank) {
  Module module(hostsim::defaultModulePath());
  Host host(module);
  HostDisplacementHandler record{};
  ASSERT_EQ(host.activateHandler("TorviPoints", &record), 0);
  const std::string text = record.describe(nullptr);
  // Guards the index below: with fewer than two characters, size() - 2 would wrap round to a huge
  // unsigned value.
  ASSERT_GE(text.size(), 2u);
  EXPECT_EQ(text.back(), ' ');
  EXPECT_NE(text[text.size() - 2], ' ');
}

TEST(HandlerServer, ApplyRefusesAServerThatDoesNotActivate) {
  Module module(hostsim::defaultModulePath());
  Host host(module);
  // Version 1 makes activation return 1, which apply must turn into an exception rather than an
  // instance.
  host.setInterfaceVersion(1);
  const HostItemId item = host.addObject(hostfixture::named("Subject", {{0, 0, 0}}));
  EXPECT_THROW(host.apply(item, "TorviPoints"), std::runtime_error);
  EXPECT_THROW(host.apply(item, "TorviNothing"), std::runtime_error);
  EXPECT_TRUE(host.instancesOn(item).empty());
}

// What a host does with handlers that break its rules: an instance it was not given is not
// applied, and a handler asking for object coordinates is not handed world ones.
TEST(HandlerServer, HostRefusesHandlersItCannotRun) {
  Module module(TORVI_MODULE_HANDLERS);
  Host host(module);
  const HostItemId item = host.addObject(hostfixture::named("Subject", {{0, 0, 0}}));
  try {
    host.apply(item, "NoInstance");
    ADD_FAILURE() << "applied a handler that made no instance";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("gave no instance"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(host.instancesOn(item).empty());

  // Applying succeeds here; the refusal comes only when a frame is run.
  host.apply(item, "LocalPoints");
  try {
    host.runFrame(0, 0.0);
    ADD_FAILURE() << "ran a handler that asks for object coordinates";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("object coordinates (flags 0)"), std::string::npos)
        << error.what();
  }
}

// A copy whose create gives no instance is refused as an apply is: nothing is kept, so no later
// call hands the handler a null instance.
TEST(HandlerServer, HostRefusesACopyWhoseCreateGivesNoInstance) {
  Module module(TORVI_MODULE_HANDLERS);
  Host host(module);
  const HostItemId first = host.addObject(hostfixture::named("First", {{0, 0, 0}}));
  const HostItemId second = host.addObject(hostfixture::named("Second", {{1, 0, 0}}));
  // This handler gives an instance on the first object but none for the copy onto the second, so
  // one source can show both outcomes.
  const InstanceId source = host.apply(first, "FirstOnly");
  try {
    host.copyInstance(source, second);
    ADD_FAILURE() << "kept a copy that has no instance";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("gave no instance"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(host.instancesOn(second).empty());
  EXPECT_EQ(host.instancesOn(first), std::vector<InstanceId>{source});
  EXPECT_EQ(host.held().instances, 1u);
  // One list, not two: the refused copy must not leave an empty handler list behind for the second
  // object.
  EXPECT_EQ(host.held().handlerLists, 1u);
  host.runFrame(0, 0.0);

  // A copy that gets its instance is kept after its source, and the refused one took no ID.
  const InstanceId copy = host.copyInstance(source, first);
  EXPECT_EQ(copy, source + 1);
  EXPECT_EQ(host.instancesOn(first), (std::vector<InstanceId>{source, copy}));
  host.runFrame(1, 0.0);
  // The copy has to outlive its source, so the next frame runs with the copy alone.
  host.destroy(source);
  EXPECT_EQ(host.instancesOn(first), std::vector<InstanceId>{copy});
  host.runFrame(2, 0.0);
  // Messages are not cleared along the way, so one raised during any of the three frames or the
  // calls between them fails the test here.
  for (const hostsim::Message& message : host.messages())
    ADD_FAILURE() << message.line1 << ": " << message.line2.value_or("");
}

}  // namespace
