// Device lists into the host's records, from the simulated world.
#include "device/capture/device_list.h"
#include "winport/sim/faults.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Host records with their own 256-character buffers.
struct Records {
    // Every list entry points into the strings held beside it, so neither vector may be resized,
    // nor any string reassigned, after construction. An index of -1 marks a record nobody has
    // written, and the tests read it back to prove that a record was left alone.
    explicit Records(int n) : names(size_t(n), std::wstring(256, L'?')), ids(names), list(size_t(n)) {
        for (int i = 0; i < n; ++i) list[size_t(i)] = {-1, names[size_t(i)].data(), ids[size_t(i)].data()};
    }
    // The order of declaration matters: members are initialised in this order, and ids is copied
    // from names, so names must exist first.
    std::vector<std::wstring> names, ids;
    std::vector<DeviceSource> list;
};

winport::sim::Camera Camera(const std::wstring& name, const std::wstring& path) {
    winport::sim::Camera camera;
    camera.friendlyName = name;
    camera.devicePath = path;
    return camera;
}

class DeviceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        winport::sim::World world;
        // Cam C has no device path, so its record has a name but an empty id.
        world.cameras = {Camera(L"Cam A", L"\\\\?\\a"), Camera(L"Cam B", L"\\\\?\\b"), Camera(L"Cam C", L"")};
        winport::sim::Microphone mic;
        mic.endpointName = L"Mic 1";
        mic.endpointId = L"{00000000-0000-0000-0000-000000000001}";
        // push_back copies the microphone, so the same variable can be altered for the next one.
        // The disabled microphone therefore carries the first one's id, which does no harm because
        // it must not be listed.
        world.microphones.push_back(mic);
        mic.endpointName = L"Mic off";
        mic.state = DEVICE_STATE_DISABLED;
        world.microphones.push_back(mic);
        mic.endpointName = L"Mic 2";
        mic.endpointId = L"{00000000-0000-0000-0000-000000000002}";
        mic.state = DEVICE_STATE_ACTIVE;
        world.microphones.push_back(mic);
        world.loudspeakers = {{L"Speaker", L"{00000000-0000-0000-0000-000000000003}"}};
        winport::sim::SetWorld(world);
    }
    void TearDown() override {
        winport::sim::ClearFaults();
        winport::sim::ResetWorld();
    }
};

TEST_F(DeviceListTest, CamerasUpToCapacity) {
    // There is one record more than the capacity of 2, so a write past the capacity would change
    // the third record's index from -1.
    Records records(3);
    int count = 2;
    ASSERT_EQ(GetDeviceList(0, records.list.data(), &count), S_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records.list[1].index, 1);
    EXPECT_STREQ(records.list[1].name, L"Cam B");
    EXPECT_STREQ(records.list[1].id, L"\\\\?\\b");
    EXPECT_EQ(records.list[2].index, -1);

    // With no list the call only counts: the 10 passed in is replaced by the 3 cameras present.
    count = 10;
    ASSERT_EQ(GetDeviceList(0, nullptr, &count), S_OK);
    EXPECT_EQ(count, 3);
    count = 3;
    ASSERT_EQ(GetDeviceList(0, records.list.data(), &count), S_OK);
    EXPECT_STREQ(records.list[2].id, L"");  // no device path
}

TEST_F(DeviceListTest, ActiveAudioEndpointsOfEachDirection) {
    Records records(8);
    int count = 8;
    ASSERT_EQ(GetDeviceList(1, records.list.data(), &count), S_OK);
    // Of three microphones the disabled one is neither counted nor numbered. Mic 2 is third in the
    // world but gets index 1, so indexes run over the active endpoints alone.
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(records.list[0].name, L"Mic 1");
    EXPECT_EQ(records.list[1].index, 1);
    EXPECT_STREQ(records.list[1].name, L"Mic 2");
    EXPECT_STREQ(records.list[1].id, L"{00000000-0000-0000-0000-000000000002}");
    count = 8;
    ASSERT_EQ(GetDeviceList(2, records.list.data(), &count), S_OK);
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(records.list[0].name, L"Speaker");
}

TEST_F(DeviceListTest, CapacityZeroKindThreeAndEmptyWorld) {
    Records records(1);
    // Zero capacity is a success with zero records, even though devices exist. The empty world
    // further down answers S_FALSE instead, so the two cases can be told apart.
    for (int kind : {0, 1, 2}) {
        int count = 0;
        EXPECT_EQ(GetDeviceList(kind, records.list.data(), &count), S_OK) << kind;
        EXPECT_EQ(count, 0);
        EXPECT_EQ(records.list[0].index, -1);
    }
    int count = 5;
    EXPECT_EQ(GetDeviceList(3, records.list.data(), &count), E_INVALIDARG);
    // An unknown kind leaves count as it was, and that 5 then serves as the capacity of the next
    // call.
    EXPECT_EQ(count, 5);
    winport::sim::SetWorld({});
    EXPECT_EQ(GetDeviceList(0, records.list.data(), &count), S_FALSE);
    EXPECT_EQ(count, 0);
}

TEST_F(DeviceListTest, CarelessArgumentsAreRefusedNotWrittenThrough) {
    Records records(1);
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        // A negative capacity holds nothing: not one record is written.
        int count = -3;
        EXPECT_EQ(GetDeviceList(kind, records.list.data(), &count), S_OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(records.list[0].index, -1);
        EXPECT_EQ(GetDeviceList(kind, records.list.data(), nullptr), E_POINTER);
        // A record without either string buffer is refused, not written.
        for (DeviceSource record : {DeviceSource{-1, nullptr, records.ids[0].data()},
                                    DeviceSource{-1, records.names[0].data(), nullptr}}) {
            // The count is set afresh for each record because the refused call may have changed
            // it.
            count = 1;
            EXPECT_EQ(GetDeviceList(kind, &record, &count), E_POINTER);
            EXPECT_EQ(record.index, -1);
        }
    }
}

TEST_F(DeviceListTest, LongNamesAreCutAndTerminated) {
    winport::sim::World world;
    // Both strings exceed the 256-character buffers: 300 and 400 characters are each cut to 255
    // plus the terminator, and the call still succeeds.
    world.cameras = {Camera(std::wstring(300, L'c'), std::wstring(400, L'p'))};
    world.loudspeakers = {{L"First", L"{00000000-0000-0000-0000-000000000004}"},
                          {std::wstring(300, L's'), L"{00000000-0000-0000-0000-000000000005}"},
                          {L"Third", L"{00000000-0000-0000-0000-000000000006}"}};
    winport::sim::SetWorld(world);
    Records records(3);
    int count = 1;
    ASSERT_EQ(GetDeviceList(0, records.list.data(), &count), S_OK);
    EXPECT_EQ(std::wstring(records.list[0].name), std::wstring(255, L'c'));
    EXPECT_EQ(std::wstring(records.list[0].id), std::wstring(255, L'p'));

    count = 3;
    // For loudspeakers an overlong name ends the listing with E_FAIL, unlike for cameras. The
    // record at fault already holds its index and the cut name, the one before it is complete, and
    // the third is never reached.
    EXPECT_EQ(GetDeviceList(2, records.list.data(), &count), E_FAIL);
    EXPECT_EQ(count, 3);
    EXPECT_STREQ(records.list[0].name, L"First");
    EXPECT_EQ(records.list[1].index, 1);
    EXPECT_EQ(std::wstring(records.list[1].name), std::wstring(255, L's'));
    EXPECT_EQ(records.list[2].index, -1);
}

TEST_F(DeviceListTest, PlatformFailuresAreTheAnswer) {
    Records records(2);
    int count = 2;
    winport::sim::FailNext("CoCreateInstance", E_OUTOFMEMORY);
    EXPECT_EQ(GetDeviceList(1, records.list.data(), &count), E_OUTOFMEMORY);
    // A failure before the endpoints are counted sets count to 0. A failure while a name is read,
    // the last case here, leaves it at 2.
    EXPECT_EQ(count, 0);
    count = 2;
    winport::sim::FailNext("IMMDeviceCollection::GetCount", E_FAIL);
    EXPECT_EQ(GetDeviceList(2, records.list.data(), &count), E_FAIL);
    EXPECT_EQ(count, 0);
    count = 2;
    winport::sim::FailNext("IPropertyStore::GetValue", E_FAIL);
    EXPECT_EQ(GetDeviceList(1, records.list.data(), &count), E_FAIL);
    EXPECT_EQ(count, 2);
}

}  // namespace
