// Jpeg2000Decoder: a DCMTK decoder for the JPEG 2000 transfer syntaxes
// 1.2.840.10008.1.2.4.90 (lossless only) and 1.2.840.10008.1.2.4.91, built on OpenJPEG.
//
// Debian's DCMTK ships no JPEG 2000 codec, so this one is registered with DcmCodecList beside
// the JPEG, JPEG-LS and RLE decoders (DicomCodecs::registerDecoders). It decodes only; every
// encode request fails. Raw codestreams and JP2 files inside the fragments are both accepted.
// Decoded samples come out in the planar configuration the data set states (interleaved by
// default); a colour image stored as YBR_RCT or YBR_ICT comes out as RGB, since OpenJPEG
// undoes the component transform.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dccodec.h>
#include <dcmtk/dcmdata/dcpixel.h>

class Jpeg2000Decoder : public DcmCodec
{
public:
    // The (empty) codec parameters this decoder is registered with.
    class CodecParameter : public DcmCodecParameter
    {
    public:
        DcmCodecParameter* clone() const override { return new CodecParameter(*this); }
        const char* className() const override { return "Jpeg2000Decoder::CodecParameter"; }
    };

    // The (empty) representation parameters of JPEG 2000 pixel data.
    class RepresentationParameter : public DcmRepresentationParameter
    {
    public:
        DcmRepresentationParameter* clone() const override { return new RepresentationParameter(*this); }
        const char* className() const override { return "Jpeg2000Decoder::RepresentationParameter"; }
        OFBool operator==(const DcmRepresentationParameter& other) const override;
    };

    // Whether `transferSyntaxUid` names one of the two JPEG 2000 image compression syntaxes.
    static bool handlesTransferSyntax(const char* transferSyntaxUid);

    OFCondition decode(const DcmRepresentationParameter* fromRepParam, DcmPixelSequence* pixSeq,
                       DcmPolymorphOBOW& uncompressedPixelData, const DcmCodecParameter* cp,
                       const DcmStack& objStack, OFBool& removeOldRep) const override;

    OFCondition decodeFrame(const DcmRepresentationParameter* fromParam, DcmPixelSequence* fromPixSeq,
                            const DcmCodecParameter* cp, DcmItem* dataset, Uint32 frameNo,
                            Uint32& startFragment, void* buffer, Uint32 bufSize,
                            OFString& decompressedColorModel) const override;

    OFCondition encode(const Uint16* pixelData, const Uint32 length,
                       const DcmRepresentationParameter* toRepParam, DcmPixelSequence*& pixSeq,
                       const DcmCodecParameter* cp, DcmStack& objStack, OFBool& removeOldRep) const override;

    OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter* fromRepParam,
                       DcmPixelSequence* fromPixSeq, const DcmRepresentationParameter* toRepParam,
                       DcmPixelSequence*& toPixSeq, const DcmCodecParameter* cp, DcmStack& objStack,
                       OFBool& removeOldRep) const override;

    OFBool canChangeCoding(const E_TransferSyntax oldRepType,
                           const E_TransferSyntax newRepType) const override;

    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter* fromParam,
                                                DcmPixelSequence* fromPixSeq, const DcmCodecParameter* cp,
                                                DcmItem* dataset,
                                                OFString& decompressedColorModel) const override;
};
