// A simulated camera's pictures from a file: raw I420 and Y4M read picture by
// picture and looped, files that do not fit the camera refused, the file
// named in the device-world file, and the pictures converted to what the
// camera sends.
#include "tests/support/scoped_work_dir.h"
#include "winport/media_type.h"
#include "winport/sim/picture_file.h"
#include "winport/sim/world.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using winport::sim::PictureFile;

constexpr LONG kWidth = 8, kHeight = 4;
// I420 holds a full Y plane and two quarter-size chroma planes, so an 8x4 picture takes 32 + 8 + 8
// = 48 bytes.
constexpr size_t kPictureBytes = kWidth * kHeight * 3 / 2;

// Picture n: every byte n * 16 + its place, so pictures and planes differ.
std::vector<BYTE> Picture(int n) {
    std::vector<BYTE> p(kPictureBytes);
    // With the numbers used here no byte wraps: the last byte of picture 2 is 2 * 16 + 47 = 79. At
    // any one place, neighbouring pictures differ by 16.
    for (size_t i = 0; i < p.size(); ++i) p[i] = BYTE(n * 16 + i);
    return p;
}

// An empty header and an empty frameLine give raw I420, and a stream header with "FRAME" lines
// gives Y4M, so one writer serves both kinds. cutLast drops that many bytes from the end of the
// last picture.
void Write(const std::string& path, const std::string& header, int pictures, const std::string& frameLine = "FRAME\n",
           size_t cutLast = 0) {
    std::ofstream out(path, std::ios::binary);
    out << header;
    for (int n = 0; n < pictures; ++n) {
        std::vector<BYTE> p = Picture(n);
        out << frameLine;
        out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size() - (n == pictures - 1 ? cutLast : 0)));
    }
}

// The tests write and open files by bare relative names. file_ is declared after dir_ and so is
// destroyed before it.
class PictureFileTest : public ::testing::Test {
protected:
    ScopedWorkDir dir_;
    PictureFile file_;
    std::string error_;
};

// The same three pictures go through three containers and must read back alike. The third has a
// header without a colour tag and parameters after FRAME, so the reader has to go by the end of
// the line and not by a fixed length.
TEST_F(PictureFileTest, RawAndY4mPicturesReadInOrderAndLoop) {
    Write("clip.yuv", "", 3, "");
    Write("clip.y4m", "YUV4MPEG2 W8 H4 F30:1 Ip A1:1 C420jpeg\n", 3, "FRAME\n");
    Write("params.y4m", "YUV4MPEG2 W8 H4 F30:1\n", 3, "FRAME Ixyz\n");
    for (const char* name : {"clip.yuv", "clip.y4m", "params.y4m"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(file_.Open(name, kWidth, kHeight, &error_)) << error_;
        std::vector<BYTE> picture;
        // Past the end the number wraps: picture 3 is 0 again and 5 is 2. The last step goes back
        // to 1, so reading must not depend on rising numbers.
        for (int n : {0, 1, 2, 3, 5, 1}) {
            ASSERT_TRUE(file_.Read(n, &picture));
            EXPECT_EQ(picture, Picture(n % 3)) << "picture " << n;
        }
        // file_ is opened again on the next pass. In between, a closed file must refuse a read,
        // even of picture 0.
        file_.Close();
        EXPECT_FALSE(file_.Read(0, &picture)) << "closed";
    }
}

TEST_F(PictureFileTest, FilesThatDoNotFitTheCameraAreRefused) {
    // This file is whole at 8x4, 96 bytes for two pictures. It is refused below only because the
    // case asks for a width of 7.
    Write("short.yuv", "", 2, "");
    // 49 bytes, one more than a whole picture. The unnamed stream is closed at the end of the
    // statement, so the bytes are on disk before Open.
    std::ofstream("odd.yuv", std::ios::binary) << std::string(kPictureBytes + 1, 'x');
    Write("wide.y4m", "YUV4MPEG2 W16 H4 F30:1\n", 2);
    Write("full.y4m", "YUV4MPEG2 W8 H4 F30:1 C444\n", 2);
    // The only picture has 47 of its 48 bytes, which leaves the file without one whole picture.
    Write("cut.y4m", "YUV4MPEG2 W8 H4 F30:1\n", 1, "FRAME\n", 1);
    const struct {
        const char* name;
        LONG width;
    } cases[] = {{"missing.yuv", kWidth}, {"odd.yuv", kWidth}, {"wide.y4m", kWidth}, {"full.y4m", kWidth},
                 {"cut.y4m", kWidth},     {"short.yuv", 7}};
    for (const auto& c : cases) {
        EXPECT_FALSE(file_.Open(c.name, c.width, kHeight, &error_)) << c.name;
        EXPECT_FALSE(error_.empty()) << c.name;
        // Cleared so that each refusal has to set its own message and cannot pass on the one
        // before.
        error_.clear();
    }
    // Two whole pictures and a cut one: the cut one is not shown.
    Write("tail.y4m", "YUV4MPEG2 W8 H4 F30:1\n", 3, "FRAME\n", 5);
    ASSERT_TRUE(file_.Open("tail.y4m", kWidth, kHeight, &error_)) << error_;
    std::vector<BYTE> picture;
    // Two whole pictures remain, so number 2 wraps to 2 % 2 = 0. Had the cut picture been counted,
    // this read would have reached it.
    ASSERT_TRUE(file_.Read(2, &picture));
    EXPECT_EQ(picture, Picture(0));
}

// file= belongs to its own format line, and the quotes keep the space in the name. The test writes
// no such file, so parsing must succeed without it.
TEST_F(PictureFileTest, TheDeviceFileNamesACapabilitysPictures) {
    winport::sim::World world;
    std::string error;
    ASSERT_TRUE(winport::sim::ParseWorld("camera name=Cam\n"
                                         "format subtype=YUY2 size=768x432 fps=30 file=\"my clip.y4m\"\n"
                                         "format subtype=RGB24 size=640x480\n",
                                         &world, &error))
        << error;
    ASSERT_EQ(world.cameras.at(0).capabilities.size(), 2u);
    EXPECT_EQ(world.cameras[0].capabilities[0].pictureFile, "my clip.y4m");
    EXPECT_EQ(world.cameras[0].capabilities[1].pictureFile, "") << "the test pattern";
}

// One mid-grey picture with a saturated red top-left 2x2 block, in each
// subtype the camera sends.
TEST(PictureConversion, EverySubtypeCarriesThePicture) {
    std::vector<BYTE> i420(kPictureBytes);
    // The planes lie one after the other: Y at 0 to 31, U at 32 to 39, V at 40 to 47.
    std::fill(i420.begin(), i420.begin() + kWidth * kHeight, 126);
    std::fill(i420.begin() + kWidth * kHeight, i420.end(), 128);
    i420[0] = i420[1] = i420[kWidth] = i420[kWidth + 1] = 81;  // red: Y 81, U 90, V 240
    i420[kWidth * kHeight] = 90;
    // 32 * 5 / 4 = 40, the first V byte. One U and one V sample cover the whole 2x2 block.
    i420[kWidth * kHeight * 5 / 4] = 240;

    std::vector<BYTE> yuy2(winport::ImageBytes(MEDIASUBTYPE_YUY2, kWidth, kHeight));
    ASSERT_TRUE(winport::sim::ConvertI420(i420.data(), kWidth, kHeight, MEDIASUBTYPE_YUY2, yuy2.data(), yuy2.size()));
    // YUY2 stores two pixels as Y U Y V. The first four bytes are the red pair and the next four
    // the grey pair beside it.
    EXPECT_EQ(std::vector<BYTE>(yuy2.begin(), yuy2.begin() + 8), (std::vector<BYTE>{81, 90, 81, 240, 126, 128, 126, 128}));
    // Row 1 starts at byte 16, and its U is one byte further on.
    EXPECT_EQ(yuy2[kWidth * 2 * 1 + 1], 90) << "both rows of the block share its chroma";

    std::vector<BYTE> rgb(winport::ImageBytes(MEDIASUBTYPE_RGB24, kWidth, kHeight));
    ASSERT_TRUE(winport::sim::ConvertI420(i420.data(), kWidth, kHeight, MEDIASUBTYPE_RGB24, rgb.data(), rgb.size()));
    // Taken from the buffer size so that any row padding is included. Here a row is 8 * 3 = 24
    // bytes, already a multiple of four.
    const size_t stride = rgb.size() / kHeight;
    const BYTE* top = &rgb[(kHeight - 1) * stride];  // a bitmap: the top row last
    // Pixels are stored blue, green, red, so index 2 is red. The tolerance of 1 leaves room for
    // rounding in the conversion.
    EXPECT_NEAR(top[2], 255, 1);                      // red
    EXPECT_NEAR(top[1], 0, 1);
    EXPECT_NEAR(top[0], 0, 1);
    // Byte 13 is the green of pixel 4, well clear of the red block. Studio range maps 126 to (126
    // - 16) * 255 / 219, about 128.
    EXPECT_NEAR(top[3 * 4 + 1], 128, 1) << "studio-range 126 is mid-grey";

    std::vector<BYTE> same(kPictureBytes);
    ASSERT_TRUE(winport::sim::ConvertI420(i420.data(), kWidth, kHeight, MEDIASUBTYPE_IYUV, same.data(), same.size()));
    EXPECT_EQ(same, i420);
    EXPECT_FALSE(winport::sim::ConvertI420(i420.data(), kWidth, kHeight, MEDIASUBTYPE_MJPG, same.data(), same.size()));
    // YUY2 needs 8 * 4 * 2 = 64 bytes and the buffer has 48, so the size must be checked before
    // anything is written.
    EXPECT_FALSE(winport::sim::ConvertI420(i420.data(), kWidth, kHeight, MEDIASUBTYPE_YUY2, same.data(), same.size()))
        << "a buffer too small";
}

}  // namespace
