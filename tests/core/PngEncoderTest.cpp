// The snapshot's PNG encoder: what it writes reads back as the same pixels,
// at the same resolution, whatever the picture's size and format.

#include "io/PngEncoder.h"

#include <gtest/gtest.h>
#include <QImage>
#include <QRandomGenerator>

namespace {

// The fixed seed gives the same picture on every run. Rows 0, 3, 6 and so on take all 32 random
// bits, alpha included; the others depend on x alone and are opaque, since the shift by 8 leaves
// the top byte to 0xff.
QImage Noise(int width, int height, QImage::Format format, quint32 seed)
{
    QImage image(width, height, QImage::Format_ARGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            // Mostly repeated rows, as drawings are, with noise among them.
            image.setPixel(x, y, y % 3 == 0 ? random.generate() : 0xff000000u | (x * 2654435761u >> 8));
    // The two resolutions differ so that swapped axes would show; set before the conversion, they
    // carry over to the image returned.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(2000);
    return image.convertToFormat(format);
}

// Name becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
struct TPngCase {
    const char* Name;
    int Width;
    int Height;
    QImage::Format Format;
};

class PngEncoding : public testing::TestWithParam<TPngCase> {};

TEST_P(PngEncoding, ReadsBackAsTheSamePixelsAndResolution)
{
    const TPngCase& c = GetParam();
    const QImage image = Noise(c.Width, c.Height, c.Format, 7);
    QString error;
    const QByteArray png = EncodePng(image, error);
    // An empty result is the encoder's sign of failure, so the test stops here with its reason.
    ASSERT_FALSE(png.isEmpty()) << error.toStdString();
    QImage read;
    ASSERT_TRUE(read.loadFromData(png, "png"));
    // Holds for the ARGB32 case too, whose random rows are translucent going in.
    EXPECT_FALSE(read.hasAlphaChannel());
    EXPECT_EQ(read.dotsPerMeterX(), 3780);
    EXPECT_EQ(read.dotsPerMeterY(), 2000);
    // Alpha is dropped: each pixel keeps its red, green and blue.
    EXPECT_EQ(read.convertToFormat(QImage::Format_RGB32),
              image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_RGB32));
}

// In the RGB888 case a row has 50 * 3 = 150 bytes of pixels, but QImage pads it to 152.
INSTANTIATE_TEST_SUITE_P(Pictures, PngEncoding,
                         testing::Values(TPngCase{"OnePixel", 1, 1, QImage::Format_RGB32},
                                         TPngCase{"Surface", 640, 480, QImage::Format_RGB32},
                                         TPngCase{"OddWidth", 641, 17, QImage::Format_RGB32},
                                         TPngCase{"TallAndThin", 1, 3000, QImage::Format_RGB32},
                                         TPngCase{"Translucent", 33, 21, QImage::Format_ARGB32},
                                         TPngCase{"OtherFormat", 50, 40, QImage::Format_RGB888}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A plain TEST runs once, outside the Pictures cases.
TEST(PngEncoding, AnEmptyPictureIsRefusedWithAReason)
{
    QString error;
    EXPECT_TRUE(EncodePng(QImage(), error).isEmpty());
    EXPECT_EQ(error, "Image is empty");
}

}  // namespace
