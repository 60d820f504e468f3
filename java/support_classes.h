// Class-file bytes of the driver's Java support classes, generated at build
// time from the sources beside this header.
#pragma once

extern const unsigned char kXAXidClass[];
extern const unsigned kXAXidClassSize;
extern const unsigned char kQRXClassLoaderClass[];
extern const unsigned kQRXClassLoaderClassSize;
extern const unsigned char kQRXRowReaderClass[];
extern const unsigned kQRXRowReaderClassSize;
extern const unsigned char kQRXBatchWriterClass[];
extern const unsigned kQRXBatchWriterClassSize;
extern const unsigned char kQRXSpoolReaderClass[];
extern const unsigned kQRXSpoolReaderClassSize;
extern const unsigned char kQRXLobReaderClass[];
extern const unsigned kQRXLobReaderClassSize;
extern const unsigned char kQRXWatchdogClass[];
extern const unsigned kQRXWatchdogClassSize;
