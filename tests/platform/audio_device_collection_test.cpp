/*
 * Walks the COM view of audio endpoints as a caller would: from a collection to a device, then to
 * its endpoint interface and its property store. Each interface obtained on the way holds a
 * reference that the test releases, and strings and property values are freed by the caller.
 * Refusals are checked beside the successes: indexes past the end, unsupported interfaces and
 * writes to the store.
 */
#include "platform/audio_device_collection.hpp"

#include "audio_sandbox.hpp"

namespace {

using namespace platform;
using namespace platform::com;

using AudioDeviceCollectionTest = AudioSandboxTest;

// GetId hands over a string the caller must free, so the text is copied first. If the call fails
// the pointer stays null, the result is empty, and CoTaskMemFree accepts null.
std::u16string takeId(IMMDevice* device) {
    char16_t* id = nullptr;
    EXPECT_EQ(device->GetId(&id), S_OK);
    std::u16string text = id ? id : u"";
    CoTaskMemFree(id);
    return text;
}

TEST_F(AudioDeviceCollectionTest, DevicesGiveTheirIdFlowStateAndReadOnlyProperties) {
    IMMDeviceCollection* collection = createAudioDeviceCollection({endpoint(renderId()), endpoint(captureId())});
    std::uint32_t count = 0;
    ASSERT_EQ(collection->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    // Starts as a non-null value, so that null afterwards proves Item clears its output on
    // failure. Index 2 is the first one past the end.
    IMMDevice* missing = reinterpret_cast<IMMDevice*>(1);
    EXPECT_EQ(collection->Item(2, &missing), E_INVALIDARG);
    EXPECT_EQ(missing, nullptr);

    for (std::uint32_t index = 0; index < 2; ++index) {
        SCOPED_TRACE(index);
        IMMDevice* device = nullptr;
        ASSERT_EQ(collection->Item(index, &device), S_OK);
        const std::string id = index == 0 ? renderId() : captureId();
        // Widening the id one char at a time is correct only for ASCII text.
        EXPECT_EQ(takeId(device), std::u16string(id.begin(), id.end()));
        std::uint32_t state = 0;
        EXPECT_EQ(device->GetState(&state), S_OK);
        EXPECT_EQ(state, DEVICE_STATE_ACTIVE);

        IMMEndpoint* side = nullptr;
        ASSERT_EQ(device->QueryInterface(IID_IMMEndpoint, reinterpret_cast<void**>(&side)), S_OK);
        // Neither of the expected flows, so a call that wrote nothing would be noticed.
        std::uint32_t flow = 99;
        EXPECT_EQ(side->GetDataFlow(&flow), S_OK);
        EXPECT_EQ(flow, index == 0 ? eRenderFlow : eCaptureFlow);
        side->Release();
        void* other = nullptr;
        EXPECT_EQ(device->QueryInterface(IID_IMMDeviceCollection, &other), E_NOINTERFACE);
        EXPECT_EQ(device->Activate(IID_IUnknown, 0, nullptr, &other), E_NOINTERFACE);

        IPropertyStore* store = nullptr;
        ASSERT_EQ(device->OpenPropertyStore(STGM_READ, &store), S_OK);
        std::uint32_t properties = 0;
        ASSERT_EQ(store->GetCount(&properties), S_OK);
        ASSERT_GT(properties, 0u);
        PROPERTYKEY key{};
        // Valid indexes end at properties - 1, so the count itself is already out of range.
        EXPECT_EQ(store->GetAt(properties, &key), E_INVALIDARG);
        // Every listed key has a value; the friendly name is a string, an unknown key is empty.
        PROPVARIANT value{};
        for (std::uint32_t i = 0; i < properties; ++i) {
            ASSERT_EQ(store->GetAt(i, &key), S_OK);
            ASSERT_EQ(store->GetValue(key, &value), S_OK);
            EXPECT_NE(value.vt, VT_EMPTY) << i;
            // The same variable is filled again in the next round, so whatever the value owns is
            // freed first.
            EXPECT_EQ(PropVariantClear(&value), S_OK);
        }
        const PROPERTYKEY friendlyName{*parseGuid("{a45c254e-df1c-4efd-8020-67d146a850e0}"), 14};
        ASSERT_EQ(store->GetValue(friendlyName, &value), S_OK);
        ASSERT_EQ(value.vt, VT_LPWSTR);
        // The sandbox lists its render endpoints first; index 2 is the capture endpoint.
        const auto expected = sandbox_->endpoints()[index == 0 ? 0 : 2].friendlyName;
        EXPECT_EQ(std::u16string(value.pwszVal), std::u16string(expected.begin(), expected.end()));
        EXPECT_EQ(PropVariantClear(&value), S_OK);
        EXPECT_EQ(value.vt, VT_EMPTY);
        // A known format id with an unused property number: the call succeeds and leaves the value
        // empty instead of returning an error.
        ASSERT_EQ(store->GetValue(PROPERTYKEY{friendlyName.fmtid, 9999}, &value), S_OK);
        EXPECT_EQ(value.vt, VT_EMPTY);
        EXPECT_EQ(store->SetValue(friendlyName, value), STG_E_ACCESSDENIED);
        EXPECT_EQ(store->Commit(), STG_E_ACCESSDENIED);
        store->Release();
        device->Release();
    }
    // Zero means this was the last reference, so none of the calls above left one behind on the
    // collection.
    EXPECT_EQ(collection->Release(), 0u);
}

}  // namespace
