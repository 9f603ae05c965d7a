#include "DicomCodecs.h"

#include "Jpeg2000Decoder.h"

#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcrledrg.h>
// Colour image support of DicomImage: the header registers dcmimage when the library loads.
#include <dcmtk/dcmimage/diregist.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>

#include <mutex>

void DicomCodecs::registerDecoders()
{
    static std::once_flag once;
    std::call_once(once, [] {
        DJDecoderRegistration::registerCodecs();
        DJLSDecoderRegistration::registerCodecs();
        DcmRLEDecoderRegistration::registerCodecs();

        // DcmCodecList keeps these pointers for the life of the process; they are never freed,
        // so no decoding thread can outlive them at exit.
        const OFCondition registered =
            DcmCodecList::registerCodec(new Jpeg2000Decoder, new Jpeg2000Decoder::RepresentationParameter,
                                        new Jpeg2000Decoder::CodecParameter);
        if (registered.bad())
            LogManager::instance()->log(LogManager::Error,
                                        QStringLiteral("[DicomCodecs] JPEG 2000 decoder not registered: %1")
                                            .arg(QString::fromLatin1(registered.text())));
    });
}
