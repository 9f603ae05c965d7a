// DBDataset: one DICOM image.
//
// Holds the parsed data set of one file, the toolkit's decoded image built over it, and a
// buffer of decoded samples filled on first use (GetPointer). Answers geometry, sample values,
// the default display window and the texts of its tags decoded by the image's Specific
// Character Set, and carries the display state the 2D views keep between showings of the
// image (zoom, pan, window, colour table, filter, overlay settings, selection mark).
//
// Ownership: a constructor that takes a data set takes it over; the decoded image deletes it
// together with itself and may release its pixel element once decoded. The buffer's content is
// described by GetBufferLayout(): modality values for grey images, 8-bit RGB for colour ones.
//
// Threads: an image is built on a loader thread and then used by one thread at a time.
// GetBuffer, GetBufferLayout and the tag readers may be called concurrently on images that
// are already decoded; decoding itself (GetPointer) is not to run twice at once on one image.
#pragma once

#include "AnnotationConfig.h"
#include "PixelBufferLayout.h"

#include "foundation/ZerovaCoreExport.h"

#include <QImage>
#include <QPoint>
#include <QString>

#include <atomic>
#include <cstddef>
#include <memory>

class DcmDataset;
class DcmTagKey;
class DicomImage;
class SharedPixelBlock;
struct NativeGreyFormat;

class ZEROVACORE_EXPORT DBDataset
{
public:
    // Takes the data set over (nothing else may own it) and builds the decoded image on it.
    DBDataset(DcmDataset* dataset, QString filePath);
    explicit DBDataset(DcmDataset* dataset);
    // An empty image: no data set, no decoded image.
    DBDataset();
    ~DBDataset();

    DBDataset(const DBDataset&) = delete;
    DBDataset& operator=(const DBDataset&) = delete;

    // Loads a DICOM file and builds an image over its data set; null (and a log line) when the
    // file cannot be read or its image cannot be decoded.
    static DBDataset* LoadFromFile(const QString& filePath);

    // How DecodeSlice ended.
    struct SliceDecode
    {
        enum class Result { Decoded, NoImage, StatusError, DecodeFailed } result = Result::NoImage;
        int status = 0; // the decoded image's status for StatusError
        // The samples were read straight from the pixel data, without the toolkit's image.
        bool direct = false;
    };
    // The volume loader's decoding of one slice: decodes the first frame of `dataset` (taken
    // over) and returns an image whose samples lie in `block` at `offset` when they have the
    // layout `wanted` and fit there, else in a buffer of its own. The decoded image and the
    // data set's pixel data are dropped once the samples are out, so the slice holds its
    // samples once: the image answers tags, geometry and samples, but has no decoded image
    // (windows and value ranges come from the tags). Null when the slice cannot be decoded.
    // Native grey pixel data are read straight into their place and turned into the same
    // values there (see NativeGreyPixels) unless `readNative` is false; every other slice goes
    // through the toolkit's image. Values the data set left on disk are read in either way.
    static DBDataset* DecodeSlice(DcmDataset* dataset, const QString& filePath,
                                  const std::shared_ptr<SharedPixelBlock>& block, std::size_t offset,
                                  const PixelBufferLayout& wanted, SliceDecode* outcome, bool readNative = true);
    // Moves the decoded samples into `block` at `offset` (which must hold them); false, and
    // nothing changed, when there are none or they do not fit.
    bool MoveSamplesTo(const std::shared_ptr<SharedPixelBlock>& block, std::size_t offset);
    // The shared block the samples lie in (null when they have a buffer of their own) and
    // their offset there.
    const std::shared_ptr<SharedPixelBlock>& GetSharedBlock() const { return sharedBlock; }
    std::size_t GetSharedOffset() const { return sharedOffset; }

    // Replaces the data set (taken over) and rebuilds the decoded image; the previous data set
    // is deleted with the previous decoded image and the decoded samples are dropped. Passing
    // the data set already held changes nothing.
    void SetDataset(DcmDataset* dataset);

    // Resets the caches and the display state (except annotationConfig) and forgets the data
    // set and decoded image without deleting them. Meant for an image whose resources were
    // already released or never held; the sample buffer, which only this class owns, is freed.
    void Init();

    // The data set as held (no copy); the image keeps owning it.
    DcmDataset* GetDataSet() const { return dcmDataset; }
    DcmDataset* CreatDataSet() const { return dcmDataset; }

    // ---- pixel data ----

    // The decoded samples, decoding them on first use; null when there is nothing to decode or
    // decoding failed (logged). The layout of the bytes is GetBufferLayout().
    const char* GetPointer();
    // The layout of the decoded samples; invalid (elementType None) before decoding.
    const PixelBufferLayout& GetBufferLayout() const { return layout; }

    // Copies the decoded samples (it does not decode) into `destination`, which must hold
    // GetBufferLength() bytes. False when nothing is decoded, when Columns, Rows,
    // BitsAllocated / 8 or SamplesPerPixel is not positive, or when the decoded buffer is not
    // BitsAllocated / 8 × SamplesPerPixel × Rows × Columns bytes long (colour images with 16
    // bits allocated, grey images held wider than allocated): use the overload with a capacity
    // and the layout for those.
    bool GetBuffer(char* destination) const;
    // Copies exactly GetBufferLayout().byteLength bytes when `capacity` holds them.
    bool GetBuffer(char* destination, std::size_t capacity) const;
    // The length in bytes of the decoded samples (samples per pixel counted); before decoding,
    // the length decoding will produce. 0 without a decoded image.
    unsigned long GetBufferLength() const;

    // The sample at (column, row) by the buffer's layout; -1024 outside the image or when no
    // samples are decoded. Colour images give the luminance of the pixel.
    int GetPt(int column, int row) const;
    // The text of the value under a position ("%1 HU", "R:%1 G:%2 B:%3", "Out of range",
    // "Invalid data", "Unknown format"); empty over a padding pixel, which holds no image.
    QString GetPixelValueString(int column, int row);
    // The decoded image's smallest and largest modality value; false without a decoded image.
    bool GetMinMaxValues(double& min, double& max) const;
    // The modality values of the pixels that hold no image (outside the reconstructed field):
    // Pixel Padding Value, up to Pixel Padding Range Limit when given, through the rescale as
    // the decoded samples are. False when the image declares no padding, or when its values go
    // through a modality table (the padding then has no known modality value).
    bool GetPaddingRange(double& lo, double& hi) const;
    // True when `value` (a modality value) marks padding.
    bool IsPaddingValue(double value) const;

    // ---- geometry ----
    int dimx() const;
    int dimy() const;
    int get_bpp() const;
    int get_highbit() const;
    int get_spp() const;
    double spacingx() const;
    double spacingy() const;
    double GetSliceLocation() const;
    double GetSliceThickness() const;
    int GetInstanceNumber() const;
    int GetAcquisitionNumber() const;
    // Values that are not finite (or, for the orientation, describe no plane: a zero or a
    // parallel row and column) count as absent and take the fallbacks below, with a warning.
    // ImagePositionPatient as three doubles, cached once parsed; null when missing or malformed.
    const double* GetOrigin() const;
    // ImageOrientationPatient's six values; false when missing or malformed.
    bool GetImageOrientation(double values[6]) const;

    // View position of the image's top-left corner for the current zoom, fit and centre.
    QPoint CalculateOffset(int viewWidth, int viewHeight) const;

    // ---- windows ----
    double GetDefaultWindowCenter() const;
    // Never below 1 when taken from the pixel range.
    double GetDefaultWindowWidth() const;
    bool GetWindowLevelFromDICOM(double& width, double& center) const;
    double GetModalityDefaultWindowCenter() const;
    double GetModalityDefaultWindowWidth() const;

    // ---- tag texts, decoded by the data set's Specific Character Set ----
    // The first value of an element; empty for a null data set or a missing element.
    static QString GetQString(DcmDataset* dataset, const DcmTagKey& tag);

    QString GetPatientName() const;
    QString GetPatientID() const;
    QString GetPatientSex() const;
    QString GetPatientAge() const;
    QString GetStudyDate() const;
    QString GetSeriesDate() const;
    QString GetStudyTime() const;
    QString GetAcquisitionTime() const;
    QString GetModality() const;
    QString GetManufacturer() const;
    QString GetInstitutionName() const;
    QString GetDepartmentName() const;
    QString GetBodyPartExamined() const;
    QString GetPhotometricInterpretation() const;
    QString GetTreatmentSites() const;
    QString StudyInstanceUID() const;
    QString SeriesInstanceUID() const;
    // All values with their backslashes.
    QString GetImagePositionPatient() const;
    QString GetImageOrientationPatient() const;

    // ---- rendering of files ----
    // Renders the first frame of a DICOM file to a 24-bit RGB image. A width of 0 or less and a
    // centre of exactly -1 ask for the value to be taken from the image; `invert` inverts the
    // grey scale (MONOCHROME1 images are inverted once more). Null on any failure (logged).
    static QImage GenerateQImageFromDicom(const QString& filePath, double windowWidth, double windowCenter,
                                          bool invert);

    // ---- identity and decoded image ----
    QString filePath;
    DcmDataset* dcmDataset = nullptr;
    DicomImage* dicomImage = nullptr;

    // ---- display state, read and written by the views ----
    double zoom = -1.0;     // 1.0 = fitted; -1.0 = not fitted yet
    double fitScale = -1.0; // view pixels per millimetre at zoom 1.0; -1.0 = not fitted yet
    double centerX = 0.0;   // image column shown at the centre of the view
    double centerY = 0.0;   // image row shown at the centre of the view
    bool selected = false;
    bool hasWindow = false;
    double windowWidth = -1.0;
    double windowCenter = -1.0;
    bool hasFilterType = false;
    int filterType = 0; // a value of ImageFilterKernel::FilterType
    bool hasLutType = false;
    int lutType = 0; // a value of ColorLUT::LUTType
    bool hasAnnotationConfig = false;
    AnnotationConfig annotationConfig;

protected:
    // Fills the sample buffer and its layout from the decoded image (first frame only).
    void DecodeData();

private:
    void buildDicomImage();
    void resetDisplayState();
    // Works out the layout DecodeData produces; false with a reason when it cannot decode.
    bool planLayout(PixelBufferLayout& plan, QString* reason) const;
    static bool planLayoutOf(DicomImage* image, int bitsAllocated, PixelBufferLayout& plan, QString* reason);
    // Writes the samples of `image` in the layout `plan` to `target`; false with a reason.
    static bool decodeSamples(DicomImage* image, const PixelBufferLayout& plan, char* target, QString* reason);
    // DecodeSlice's reading of native grey pixel data of the format `format` (NativeGreyPixels).
    static DBDataset* readNativeSlice(std::unique_ptr<DcmDataset> dataset, const QString& filePath,
                                      const NativeGreyFormat& format,
                                      const std::shared_ptr<SharedPixelBlock>& block, std::size_t offset,
                                      const PixelBufferLayout& wanted, SliceDecode& result);
    // A slice holding `dataset` (without its pixel data) and samples of layout `plan`, either
    // in `block` at `offset` or, when `own` is set, in that buffer.
    static DBDataset* sliceWithSamples(std::unique_ptr<DcmDataset> dataset, const QString& filePath,
                                       const PixelBufferLayout& plan, const std::shared_ptr<SharedPixelBlock>& block,
                                       std::size_t offset, std::unique_ptr<char[]> own);
    // The decoded samples wherever they lie; null when there are none.
    const char* samples() const;
    // Logs, once per image and kind, that a value of the file cannot be used and its fallback
    // is taken instead.
    enum class Unusable : unsigned { Spacing = 1, Position = 2, Orientation = 4, Window = 8, Location = 16 };
    void warnUnusable(Unusable kind, const QString& what) const;
    double pixelSpacing(unsigned long position) const;

    std::unique_ptr<char[]> pixelBuffer;
    // Samples decoded straight into a block shared with the other slices of a series.
    std::shared_ptr<SharedPixelBlock> sharedBlock;
    std::size_t sharedOffset = 0;
    PixelBufferLayout layout;
    mutable int cachedColumns = -1;
    mutable int cachedRows = -1;
    mutable double origin[3] = {0.0, 0.0, 0.0};
    mutable bool originValid = false;
    mutable std::atomic<unsigned> unusableWarned{0};
};

// All values of an element joined by backslashes, decoded like DBDataset::GetQString; empty for
// a null data set or a missing element.
ZEROVACORE_EXPORT QString GetQStringArray(DcmDataset* dataset, const DcmTagKey& tag);
