package kestrane.support;

import java.io.IOException;
import java.io.InputStream;
import java.io.Reader;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;

/**
 * The characters of a long text value the driver collected on disk, decoded
 * from its bytes a large stretch at a time.
 *
 * JDBC drivers commonly pull a character stream one character at a time
 * through {@link #read()}; an InputStreamReader runs its decoder once per such
 * call, which costs tens of nanoseconds a character. Here a single-character
 * read is an array access, and the decoder sees large buffers. Malformed and
 * unmappable input is replaced exactly as InputStreamReader replaces it, so
 * the value is the same.
 */
public final class QRXSpoolReader extends Reader {
    private static final int BYTES = 1 << 16;
    private static final int CHARS = 1 << 16;

    private final InputStream in;
    private final CharsetDecoder decoder;
    private final ByteBuffer bytes = ByteBuffer.allocate(BYTES);
    private final char[] chars = new char[CHARS];
    private final CharBuffer out = CharBuffer.wrap(chars);
    private int pos;
    private int limit;
    private boolean endOfInput;
    private boolean flushing;
    private boolean done;

    /** charset: a charset name, or null for the JVM's default charset. */
    public QRXSpoolReader(InputStream in, String charset) {
        this.in = in;
        Charset cs = charset != null ? Charset.forName(charset) : Charset.defaultCharset();
        decoder = cs.newDecoder()
                .onMalformedInput(CodingErrorAction.REPLACE)
                .onUnmappableCharacter(CodingErrorAction.REPLACE);
        bytes.flip();
    }

    @Override
    public int read() throws IOException {
        if (pos == limit && !fill()) return -1;
        return chars[pos++];
    }

    @Override
    public int read(char[] b, int off, int len) throws IOException {
        if (off < 0 || len < 0 || len > b.length - off) throw new IndexOutOfBoundsException();
        if (len == 0) return 0;
        if (pos == limit && !fill()) return -1;
        int n = Math.min(len, limit - pos);
        System.arraycopy(chars, pos, b, off, n);
        pos += n;
        return n;
    }

    @Override
    public boolean ready() {
        return pos < limit;
    }

    @Override
    public void close() throws IOException {
        in.close();
    }

    // Decodes the next characters into the buffer; false at the value's end.
    private boolean fill() throws IOException {
        pos = 0;
        limit = 0;
        while (!done) {
            out.clear();
            if (!endOfInput && bytes.remaining() < BYTES / 2) {
                bytes.compact();
                int n = in.read(bytes.array(), bytes.position(), bytes.remaining());
                if (n < 0) endOfInput = true;
                else bytes.position(bytes.position() + n);
                bytes.flip();
            }
            // Once the input has ended and been decoded, only flush may follow.
            if (!flushing) {
                CoderResult r = decoder.decode(bytes, out, endOfInput);
                // With replacement set, only underflow and overflow come back.
                flushing = endOfInput && r.isUnderflow();
            }
            if (flushing) done = decoder.flush(out).isUnderflow();
            limit = out.position();
            if (limit > 0) return true;
        }
        return false;
    }
}
