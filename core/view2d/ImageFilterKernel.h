// ImageFilterKernel: a named convolution kernel with single-precision weights, applied by the
// slice view to its windowed RGB picture.
//
// The divisor is folded into the weights when a kernel is built (it is always 1 afterwards), so
// users never divide. Seven presets exist as constants of the class, selected by FilterType;
// FilterType is a registered meta-type, so it travels in queued signals and QDataStream.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

class ZEROVACORE_EXPORT ImageFilterKernel
{
public:
    enum class FilterType : qint32 {
        NONE = 0,
        SHARPEN = 1,
        SHARPEN_MORE = 2,
        SMOOTH = 3,
        EDGE_ENHANCE = 4,
        GAUSSIAN_BLUR = 5,
        EMBOSS = 6,
    };

    // The same contents as NONE.
    ImageFilterKernel();
    ImageFilterKernel(const QString& name, FilterType type, int width, int height,
                      const QList<float>& weights, int divisor);
    ImageFilterKernel(const ImageFilterKernel&) = default;
    ImageFilterKernel& operator=(const ImageFilterKernel&) = default;

    QString name() const { return m_name; }
    FilterType type() const { return m_type; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    // width × height weights, row-major, divisor already applied.
    const QList<float>& weights() const { return m_weights; }
    int divisor() const { return m_divisor; }

    static const ImageFilterKernel NONE;
    static const ImageFilterKernel SHARPEN;
    static const ImageFilterKernel SHARPEN_MORE;
    static const ImageFilterKernel SMOOTH;
    static const ImageFilterKernel EDGE_ENHANCE;
    static const ImageFilterKernel GAUSSIAN_BLUR;
    static const ImageFilterKernel EMBOSS;

    // The seven presets in type order.
    static QList<ImageFilterKernel> getAllFilters();
    // The preset of a type; any other value gives NONE.
    static ImageFilterKernel getFilter(FilterType type);
    // The first preset whose name equals `name` exactly; NONE when none does.
    static ImageFilterKernel getFilterByName(const QString& name);
    static QMap<FilterType, QString> getFilterNames();

private:
    // A divisor of 0 or 1 leaves the weights; any other divides them; the divisor becomes 1.
    void normalizeData();

    QString m_name;
    FilterType m_type = FilterType::NONE;
    qint32 m_width = 1;
    qint32 m_height = 1;
    QList<float> m_weights;
    qint32 m_divisor = 1;
};

Q_DECLARE_METATYPE(ImageFilterKernel::FilterType)
