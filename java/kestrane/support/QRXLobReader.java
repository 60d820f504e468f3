package kestrane.support;

import java.io.IOException;
import java.io.InputStream;
import java.nio.ByteBuffer;

/**
 * Pieces of a long binary value read from its stream straight into memory
 * the driver names: the application's own buffer, wrapped as a direct buffer.
 *
 * A JDBC driver's stream hands out about a page per read. Called from native
 * code once per read, each would cost a crossing and a copy of its own; here
 * one call fills a whole piece, and the loop runs as compiled Java beside
 * the stream's own code.
 */
public final class QRXLobReader {
    private QRXLobReader() {}

    /**
     * Reads from in through buf until dst is full or the stream ends (or
     * gives nothing); the bytes read.
     */
    public static int readInto(InputStream in, byte[] buf, ByteBuffer dst) throws IOException {
        int got = 0;
        while (dst.hasRemaining()) {
            int k = in.read(buf, 0, Math.min(buf.length, dst.remaining()));
            if (k <= 0) break;
            dst.put(buf, 0, k);
            got += k;
        }
        return got;
    }
}
