/*
 * Checks the simulated device that the engine reads its surroundings from: screen orientation,
 * folders, free storage, opened addresses and platform settings. A test changes a Device through
 * its setters and compares what the getters, the observers and the log then say. Free storage is
 * read both from the Device and through the Android-style StatFs built on it, so that an override
 * or a failure shows in both. Observers and log captures are put in place before the calls they
 * are to witness. The last test reaches the Device through an engine context instead of making its
 * own.
 */
#include "engine/device/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/device/android_os.h"
#include "temp_folder.h"

namespace {

using engine::Device;
using engine::OrientationChange;
using engine::ScreenOrientation;
using engine::ScreenSize;
using O = engine::ScreenOrientation;

// The device keeps the orientation setting and the way it is held apart, and the screen follows
// from both. Each step checks the state at once, while the observer's notices pile up in changes
// and are compared in order at the end.
TEST(DeviceOrientation, ScreenFollowsTheSettingOrTheWayTheDeviceIsHeld) {
  Device device;
  // Given in portrait form. Landscape shows the same two numbers swapped, 1920 by 1080, and a
  // later return to portrait must bring back 1080 by 1920.
  device.set_screen_size({1080, 1920});
  std::vector<OrientationChange> changes;
  device.set_orientation_observer([&](const OrientationChange& c) { changes.push_back(c); });

  // The AR screen opened while the phone is held sideways: portrait first, then it turns.
  device.turn_device(O::LandscapeLeft);
  ASSERT_EQ(changes.size(), 1u);  // the default setting is AutoRotation
  EXPECT_EQ(device.screen_orientation(), O::LandscapeLeft);
  EXPECT_EQ(device.screen_size(), (ScreenSize{1920, 1080}));

  device.set_screen_orientation(O::Portrait);
  EXPECT_EQ(device.screen_orientation(), O::Portrait);
  EXPECT_EQ(device.screen_size(), (ScreenSize{1080, 1920}));

  device.turn_device(O::LandscapeRight);  // locked: the screen stays, nobody is told
  EXPECT_EQ(device.screen_orientation(), O::Portrait);
  EXPECT_EQ(changes.size(), 2u);

  device.set_screen_orientation(O::Portrait);  // the application asked again: still told
  EXPECT_EQ(changes.size(), 3u);

  // Back on AutoRotation the screen takes LandscapeRight, the turn made while it was locked. So a
  // turn is remembered even when it changes nothing on screen.
  device.set_screen_orientation(O::AutoRotation);
  EXPECT_EQ(device.orientation_setting(), O::AutoRotation);
  EXPECT_EQ(device.screen_orientation(), O::LandscapeRight);
  EXPECT_EQ(device.screen_size(), (ScreenSize{1920, 1080}));

  device.turn_device(O::LandscapeLeft);  // landscape to landscape: no swap
  EXPECT_EQ(device.screen_size(), (ScreenSize{1920, 1080}));
  device.turn_device(O::Unknown);  // laid flat: the screen keeps its orientation
  EXPECT_EQ(device.screen_orientation(), O::LandscapeLeft);
  device.turn_device(O::PortraitUpsideDown);
  EXPECT_EQ(device.screen_orientation(), O::PortraitUpsideDown);
  EXPECT_EQ(device.screen_size(), (ScreenSize{1080, 1920}));

  // by_application is true for notices caused by set_screen_orientation and false for those caused
  // by turn_device.
  struct Expected {
    O setting, shown;
    ScreenSize size;
    bool by_application;
  };
  // Six notices for eight calls: the turn made under the portrait lock and the turn to Unknown
  // leave no entry.
  const std::vector<Expected> expected = {
      {O::AutoRotation, O::LandscapeLeft, {1920, 1080}, false},
      {O::Portrait, O::Portrait, {1080, 1920}, true},
      {O::Portrait, O::Portrait, {1080, 1920}, true},
      {O::AutoRotation, O::LandscapeRight, {1920, 1080}, true},
      {O::AutoRotation, O::LandscapeLeft, {1920, 1080}, false},
      {O::AutoRotation, O::PortraitUpsideDown, {1080, 1920}, false},
  };
  // Stops on a wrong count, since the loop below indexes both lists by the same i.
  ASSERT_EQ(changes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(changes[i].setting, expected[i].setting);
    EXPECT_EQ(changes[i].shown, expected[i].shown);
    EXPECT_EQ(changes[i].size, expected[i].size);
    EXPECT_EQ(changes[i].by_application, expected[i].by_application);
  }
}

// Unknown is no setting to ask for, and AutoRotation is no way to hold a device. Each refused call
// leaves the earlier value in place and logs one warning that names the value. The held
// orientation is still Portrait, its starting value.
TEST(DeviceOrientation, ImpossibleValuesAreRefused) {
  Device device;
  device.set_screen_orientation(O::LandscapeLeft);
  engine::LogCapture log;
  device.set_screen_orientation(O::Unknown);
  device.turn_device(O::AutoRotation);
  EXPECT_EQ(device.orientation_setting(), O::LandscapeLeft);
  EXPECT_EQ(device.held_orientation(), O::Portrait);
  EXPECT_EQ(log.entries().size(), 2u);
  EXPECT_TRUE(log.contains("Unknown", engine::LogLevel::Warning));
  EXPECT_TRUE(log.contains("AutoRotation", engine::LogLevel::Warning));
}

// Names must survive a round trip through text. Parsing is case-sensitive, so the lower-case
// spellings at the end give no value.
TEST(DeviceNames, EveryValueReadsBackFromItsName) {
  for (auto p : {engine::Platform::Android, engine::Platform::IOS, engine::Platform::Desktop})
    EXPECT_EQ(engine::parse_platform(engine::platform_name(p)), p);
  for (auto o : {O::Unknown, O::Portrait, O::PortraitUpsideDown, O::LandscapeLeft,
                 O::LandscapeRight, O::AutoRotation})
    EXPECT_EQ(engine::parse_orientation(engine::orientation_name(o)), o);
  for (auto r : {engine::NetworkReach::Offline, engine::NetworkReach::ViaCarrierData,
                 engine::NetworkReach::ViaLocalNetwork})
    EXPECT_EQ(engine::parse_reach(engine::reach_name(r)), r);
  EXPECT_EQ(engine::parse_orientation("portrait"), std::nullopt);
  EXPECT_EQ(engine::parse_platform("android"), std::nullopt);
}

// Naming a data folder touches nothing on disk; reading one of the paths creates that folder,
// parents included.
TEST(DeviceFolders, CreatedWhenReadUnderTheDataFolderUnlessChosen) {
  TempFolder dir;
  Device device;
  device.set_data_folder(dir / "data");
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));

  EXPECT_EQ(device.persistent_data_path(), (dir / "data/persistent").string());
  EXPECT_EQ(device.temporary_cache_path(), (dir / "data/cache").string());
  EXPECT_EQ(device.external_storage_path(), (dir / "data/external").string());
  for (const char* name : {"persistent", "cache", "external"})
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data" / name)) << name;

  // A folder chosen explicitly keeps its place when the data folder moves afterwards, while the
  // persistent path, which was not chosen, follows the move.
  device.set_external_storage_path(dir / "sdcard/0");
  device.set_data_folder(dir / "moved");
  EXPECT_EQ(device.external_storage_path(), (dir / "sdcard/0").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sdcard/0"));
  EXPECT_EQ(device.persistent_data_path(), (dir / "moved/persistent").string());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "moved/persistent"));
}

TEST(DeviceFolders, AFolderThatCannotBeMadeIsLogged) {
  TempFolder dir;
  // A plain file stands where the parent folder should be, so creating anything beneath it must
  // fail. The path is still returned as usual, and the log is the only sign of the failure.
  std::ofstream(dir / "file") << "a file, not a folder";
  Device device;
  device.set_data_folder(dir / "file");
  engine::LogCapture log;
  EXPECT_EQ(device.temporary_cache_path(), (dir / "file/cache").string());
  EXPECT_TRUE(log.contains((dir / "file/cache").string(), engine::LogLevel::Error));
}

// Each test gets a new device and folder, so an override set in one does not reach the next.
class DeviceStorage : public ::testing::Test {
 protected:
  Device device_;
  TempFolder dir_;
};

TEST_F(DeviceStorage, ReadsTheFileSystemHoldingThePath) {
  // Asks the system directly for the same file system as the reference. f_bavail counts blocks of
  // f_frsize bytes, so the expected free space is the product of the two.
  struct statvfs direct {};
  ASSERT_EQ(statvfs(dir_.path().c_str(), &direct), 0);
  auto bytes = device_.available_bytes(dir_.path());
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  engine::android::os::StatFs stat(device_, dir_.path().string());

  EXPECT_EQ(stat.getBlockSizeLong(), static_cast<std::int64_t>(direct.f_frsize));
  // Other programs write to the same disk meanwhile; allow them 256 MiB.
  const double direct_bytes = double(direct.f_bavail) * double(direct.f_frsize);
  EXPECT_NEAR(double(*bytes), direct_bytes, 256.0 * 1024 * 1024);
  EXPECT_NEAR(double(stat.getAvailableBlocksLong()) * double(stat.getBlockSizeLong()), direct_bytes,
              256.0 * 1024 * 1024);
}

TEST_F(DeviceStorage, EveryReadingIsTakenAfresh) {
  const off_t size = 512LL * 1024 * 1024;
  auto before = device_.available_bytes(dir_.path());
  ASSERT_TRUE(before.ok());
  // Needs 2 GiB free, four times the filler, so that the test does not fill a nearly full disk.
  if (*before < 4ull * static_cast<std::uint64_t>(size)) GTEST_SKIP() << "too little free space";
  int fd = ::open((dir_ / "filler").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Reserves real blocks, where merely setting the file's length could leave a sparse file that
  // uses no space. The call returns its error number instead of setting errno, hence the test of
  // rc.
  int rc = posix_fallocate(fd, 0, size);
  ::close(fd);
  if (rc != 0) GTEST_SKIP() << "file system cannot reserve space";
  // With 10 GiB free before, about 9.5 GiB should be left. The check passes as long as the drop is
  // more than 256 MiB, which a remembered first reading would not show.
  auto after = device_.available_bytes(dir_.path());
  ASSERT_TRUE(after.ok());
  // 512 MiB reserved; other programs may free some elsewhere meanwhile.
  EXPECT_LT(*after + 256ull * 1024 * 1024, *before);
}

TEST_F(DeviceStorage, OverrideReplacesEveryReadingExactly) {
  struct Case {
    std::uint64_t bytes, blocks, block_size;
  };
  // StatFs can only answer in whole blocks, so blocks times block size must give the override
  // exactly. 8192 splits into 2 blocks of 4096, but 1000 does not divide and becomes 1000 blocks
  // of 1 byte. The last value is also too large for 32 bits.
  for (const Case& c : {Case{0, 0, 4096}, Case{1000, 1000, 1}, Case{8192, 2, 4096},
                        Case{5'000'000'001, 5'000'000'001, 1}}) {
    SCOPED_TRACE(c.bytes);
    device_.set_free_storage_override(c.bytes);
    EXPECT_EQ(device_.available_bytes(dir_.path()).value(), c.bytes);
    engine::android::os::StatFs stat(device_, dir_.path().string());
    EXPECT_EQ(stat.getAvailableBlocksLong(), static_cast<std::int64_t>(c.blocks));
    EXPECT_EQ(stat.getBlockSizeLong(), static_cast<std::int64_t>(c.block_size));
  }
  // Clearing the override brings back the real readings. Only the block size is compared, because
  // free space can change between two calls.
  device_.set_free_storage_override(std::nullopt);
  auto real = engine::read_file_system(dir_.path());
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(engine::android::os::StatFs(device_, dir_.path().string()).getBlockSizeLong(),
            static_cast<std::int64_t>(real->block_size));
}

TEST_F(DeviceStorage, MissingPathIsAnErrorAndNoSpaceForStatFs) {
  const auto missing = dir_ / "no/such/folder";
  auto bytes = device_.available_bytes(missing);
  ASSERT_FALSE(bytes.ok());
  EXPECT_NE(bytes.error().find(missing.string()), std::string::npos) << bytes.error();

  // The capture starts after the first query, so the error it finds was logged on behalf of
  // StatFs. StatFs hands back plain numbers, so a missing path shows as zero space and a log
  // entry.
  engine::LogCapture log;
  engine::android::os::StatFs stat(device_, missing.string());
  EXPECT_EQ(stat.getAvailableBlocksLong() * stat.getBlockSizeLong(), 0);
  EXPECT_TRUE(log.contains(missing.string(), engine::LogLevel::Error));
}

TEST(DeviceBrowser, ObserverHearsTheAddressAndTheDefaultOpenerOnlyRecordsIt) {
  Device device;
  std::vector<std::string> heard;
  device.set_url_observer([&](const std::string& url) { heard.push_back(url); });
  ASSERT_TRUE(device.open_url("https://example.com/ar/qel/"));
  // The text is not checked for being an address: it is accepted, recorded and passed to the
  // observer like the first one.
  ASSERT_TRUE(device.open_url("not even an address"));
  auto* recorder = dynamic_cast<engine::RecordingUrlOpener*>(&device.url_opener());
  // The cast gives null if the default opener is of another type, and stopping here keeps the next
  // lines from using it.
  ASSERT_NE(recorder, nullptr);
  EXPECT_EQ(recorder->opened(),
            (std::vector<std::string>{"https://example.com/ar/qel/", "not even an address"}));
  EXPECT_EQ(heard, recorder->opened());
}

// The second lookup must return the very same object, compared by address. Changes to the first
// context's device then leave the second at its defaults, Android and a local network.
TEST(DeviceOfContext, EachContextHasItsOwnMadeOnFirstUse) {
  engine::Context one, two;
  Device& first = engine::device(one);
  EXPECT_EQ(&engine::device(one), &first);
  first.set_platform(engine::Platform::IOS);
  first.set_network_reach(engine::NetworkReach::Offline);
  EXPECT_EQ(engine::device(two).platform(), engine::Platform::Android);
  EXPECT_EQ(engine::device(two).network_reach(), engine::NetworkReach::ViaLocalNetwork);
}

}  // namespace
