// The field listing, through the DLL's export, in guarded buffers.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "guarded_buffer.h"
#include "host.h"

namespace {

class FieldListing : public ::testing::Test {
protected:
    // Each test has its own load of the plug-in, so no test relies on what an earlier one asked.
    PluginDll Plugin{PluginPath()};
};

struct NameCase {
    int Index;
    // Counts bytes of the name buffer, the zero included. It says nothing about the units buffer.
    int BufferSize;
    // Holds at most BufferSize - 1 characters. The first name has 23, so size 24 takes it whole
    // and size 23 leaves room for 22, "Mime Type from Registr".
    const char* Expected;  // the name bytes written before the zero
};

const NameCase NameCases[] = {
    {0, 100, "Mime Type from Registry"},
    {1, 100, "Default"},
    {2, 100, "Mime Type List"},
    {3, 100, "Description List"},
    {0, 24, "Mime Type from Registry"},  // name and zero fill the buffer exactly
    {0, 23, "Mime Type from Registr"},
    {1, 8, "Default"},
    {1, 7, "Defaul"},
    {1, 2, "D"},
    {2, 15, "Mime Type List"},
    {3, 17, "Description List"},
    {3, 16, "Description Lis"},
    {0, 1, ""},
    {1, 1, ""},
    {2, 1, ""},
    {3, 1, ""},
};

TEST_F(FieldListing, NamesAreWrittenAndCutToTheBuffer) {
    for (const NameCase& c : NameCases) {
        SCOPED_TRACE("index " + std::to_string(c.Index) + ", size " +
                     std::to_string(c.BufferSize));
        // The fill 0x7E is in none of the names and is not zero, so every byte the call writes
        // counts as changed.
        GuardedBuffer name(c.BufferSize, 0x7E);
        GuardedBuffer units(8, 0x7E);
        EXPECT_EQ(11, Plugin.GetSupportedField(c.Index, name.Chars(), units.Chars(),
                                               c.BufferSize));
        const size_t n = std::strlen(c.Expected);
        EXPECT_EQ(std::string(c.Expected), std::string(name.Chars(), n));
        EXPECT_EQ('\0', name.Chars()[n]);
        // The name and its zero, and nothing more: padding the rest of the buffer with zeros would
        // fail here.
        EXPECT_EQ(n + 1, name.ChangedBytes());
        EXPECT_TRUE(name.MarginIntact());
        // Exactly one zero byte in the units buffer.
        EXPECT_EQ('\0', units.Chars()[0]);
        EXPECT_EQ(1u, units.ChangedBytes());
        EXPECT_TRUE(units.MarginIntact());
    }
}

TEST_F(FieldListing, BytesBehindTheZeroAreKept) {
    GuardedBuffer name(100, 'x');
    GuardedBuffer units(100, 'y');
    ASSERT_EQ(11, Plugin.GetSupportedField(1, name.Chars(), units.Chars(), 100));
    const auto bytes = name.Bytes();
    // Eight bytes are compared, the seven letters and the zero, so the untouched part begins at
    // index 8.
    EXPECT_EQ(0, std::memcmp(bytes.data(), "Default", 8));
    for (size_t i = 8; i < bytes.size(); ++i) ASSERT_EQ('x', bytes[i]) << "byte " << i;
    const auto unitBytes = units.Bytes();
    EXPECT_EQ(0, unitBytes[0]);
    for (size_t i = 1; i < unitBytes.size(); ++i) ASSERT_EQ('y', unitBytes[i]) << "byte " << i;
}

TEST_F(FieldListing, NoFieldPastTheLastLeavesBothBuffersAlone) {
    // Negative indexes and both ends of int must give 0 as well, so a check against the upper end
    // alone would not do.
    for (int index : {4, 5, 100, -1, -4, INT_MAX, INT_MIN}) {
        SCOPED_TRACE("index " + std::to_string(index));
        GuardedBuffer name(100);
        GuardedBuffer units(100);
        EXPECT_EQ(0, Plugin.GetSupportedField(index, name.Chars(), units.Chars(), 100));
        EXPECT_TRUE(name.Untouched());
        EXPECT_TRUE(units.Untouched());
    }
}

TEST_F(FieldListing, NoRoomForTheZeroWritesNoNameByte) {
    // Negative sizes are here because one taken as unsigned becomes a huge limit, and the name
    // would then be written into the guard page.
    for (int size : {0, -1, -100, INT_MIN}) {
        for (int index = 0; index < 4; ++index) {
            SCOPED_TRACE("index " + std::to_string(index) + ", size " + std::to_string(size));
            // A buffer of no bytes ends at the guard page: any write faults.
            GuardedBuffer name(0);
            GuardedBuffer units(4);
            // The field exists, so the result stays 11 and the units still get their zero, even
            // though no name can be written.
            EXPECT_EQ(11, Plugin.GetSupportedField(index, name.Chars(), units.Chars(), size));
            EXPECT_TRUE(name.MarginIntact());
            EXPECT_EQ('\0', units.Chars()[0]);
            EXPECT_EQ(1u, units.ChangedBytes());
        }
    }
}

TEST_F(FieldListing, UnitsGetOneByteWhateverTheNameBufferSize) {
    // The units buffer holds a single byte: writing a second one faults.
    for (int size : {1, 2, 24, 1000}) {
        // The size grows to 1000 while the units buffer stays at one byte, which shows that the
        // size is applied to the name alone.
        GuardedBuffer name(size);
        GuardedBuffer units(1);
        EXPECT_EQ(11, Plugin.GetSupportedField(0, name.Chars(), units.Chars(), size));
        EXPECT_EQ('\0', units.Chars()[0]);
    }
}

TEST_F(FieldListing, AnswersDoNotDependOnOrderOrTheTable) {
    // Asked backwards, repeatedly, and from the DLL that has no table.
    PluginDll noTable(NoTablePluginPath());
    for (int round = 0; round < 3; ++round) {
        // Runs from 5 down to -1, so indexes without a field are asked between the valid ones and
        // must not disturb them.
        for (int index = 5; index >= -1; --index) {
            char first[64], second[64], units1[4], units2[4];
            // Both arrays get the same fill, so all 64 bytes can be compared, those behind the
            // zero too, and also where the call answers 0 and writes nothing.
            std::memset(first, 1, sizeof first);
            std::memset(second, 1, sizeof second);
            const int a = Plugin.GetSupportedField(index, first, units1, sizeof first);
            const int b = noTable.GetSupportedField(index, second, units2, sizeof second);
            EXPECT_EQ(a, b);
            EXPECT_EQ(0, std::memcmp(first, second, sizeof first));
        }
    }
}

}  // namespace
