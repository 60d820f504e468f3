package kestrane.support;

import java.sql.ResultSet;

/**
 * Reads rows of a result set a block at a time into flat arrays, so that the
 * native side crosses into Java once per block instead of once per value.
 * A reader serves every result of one statement whose columns read the same
 * way; it keeps no reference to a result set between calls.
 * Every value is read with the very getter (and wasNull where the getter
 * returns a primitive) the native side would call for it, in the same order.
 *
 * One cell per row and column: {@code values} holds the number (raw bits for
 * floating point, packed fields for dates and times) or the offset of a text
 * or byte value in its pool, {@code extra} the stored length of a text or
 * byte value or the nanoseconds of a timestamp, {@code nulls} 1 for SQL NULL.
 * Texts and byte values are cut to the column's limit as they are stored.
 */
public final class QRXRowReader {
    public static final int STRING = 1;     // getString, then String.getBytes()
    public static final int WSTRING = 2;    // getString as UTF-16 units
    public static final int BYTES = 3;      // getBytes
    public static final int BOOLEAN = 4;
    public static final int BYTE = 5;
    public static final int SHORT = 6;
    public static final int INT = 7;
    public static final int FLOAT = 8;
    public static final int DOUBLE = 9;
    public static final int DATE = 10;
    public static final int TIME = 11;
    public static final int TIMESTAMP = 12;

    /** Added to the count {@link #read} returns when the result has no more rows. */
    public static final int END = 1 << 30;

    private final int[] kinds;
    private final int[] limits;

    public long[] values = new long[0];
    public int[] extra = new int[0];
    public byte[] nulls = new byte[0];
    public byte[] bytes = new byte[256];
    public char[] chars = new char[256];
    public int bytesUsed;
    public int charsUsed;
    /** What stopped the last block, or null. */
    public Throwable failure;

    public QRXRowReader(int[] kinds, int[] limits) {
        this.kinds = kinds.clone();
        this.limits = limits.clone();
    }

    /**
     * Reads up to max rows. Returns the number of rows read whole, plus END
     * when next() said there were no more. A getter or next() that throws
     * ends the block: the rows before it stay, and the exception is left in
     * {@link #failure}.
     */
    public int read(ResultSet rs, int max) {
        failure = null;
        bytesUsed = 0;
        charsUsed = 0;
        int columns = kinds.length;
        int cells = max * columns;
        if (values.length < cells) {
            values = new long[cells];
            extra = new int[cells];
            nulls = new byte[cells];
        }
        int row = 0;
        try {
            while (row < max) {
                if (!rs.next()) {
                    return row | END;
                }
                int cell = row * columns;
                for (int c = 0; c < columns; c++, cell++) {
                    readCell(rs, c + 1, kinds[c], limits[c], cell);
                }
                row++;
            }
        } catch (Throwable t) {
            failure = t;
        }
        return row;
    }

    private void readCell(ResultSet rs, int column, int kind, int limit, int cell) throws Exception {
        long v = 0;
        int x = 0;
        boolean isNull;
        switch (kind) {
            case STRING: {
                String s = rs.getString(column);
                isNull = s == null;
                if (!isNull) {
                    byte[] b = s.getBytes();
                    x = Math.min(b.length, limit);
                    v = putBytes(b, x);
                }
                break;
            }
            case WSTRING: {
                String s = rs.getString(column);
                isNull = s == null;
                if (!isNull) {
                    x = Math.min(s.length(), limit);
                    if (chars.length - charsUsed < x) {
                        chars = java.util.Arrays.copyOf(chars, Math.max(chars.length * 2, charsUsed + x));
                    }
                    s.getChars(0, x, chars, charsUsed);
                    v = charsUsed;
                    charsUsed += x;
                }
                break;
            }
            case BYTES: {
                byte[] b = rs.getBytes(column);
                isNull = b == null;
                if (!isNull) {
                    x = Math.min(b.length, limit);
                    v = putBytes(b, x);
                }
                break;
            }
            case BOOLEAN:
                v = rs.getBoolean(column) ? 1 : 0;
                isNull = rs.wasNull();
                break;
            case BYTE:
                v = rs.getByte(column);
                isNull = rs.wasNull();
                break;
            case SHORT:
                v = rs.getShort(column);
                isNull = rs.wasNull();
                break;
            case INT:
                v = rs.getInt(column);
                isNull = rs.wasNull();
                break;
            case FLOAT:
                v = Float.floatToRawIntBits(rs.getFloat(column));
                isNull = rs.wasNull();
                break;
            case DOUBLE:
                v = Double.doubleToRawLongBits(rs.getDouble(column));
                isNull = rs.wasNull();
                break;
            case DATE: {
                java.sql.Date d = rs.getDate(column);
                isNull = d == null;
                if (!isNull) {
                    v = fields16(d.getYear() + 1900, d.getMonth() + 1, d.getDate());
                }
                break;
            }
            case TIME: {
                java.sql.Time t = rs.getTime(column);
                isNull = t == null;
                if (!isNull) {
                    v = fields16(t.getHours(), t.getMinutes(), t.getSeconds());
                }
                break;
            }
            case TIMESTAMP: {
                java.sql.Timestamp t = rs.getTimestamp(column);
                isNull = t == null;
                if (!isNull) {
                    v = ((long) ((t.getYear() + 1900) & 0xFFFF) << 40) | ((long) ((t.getMonth() + 1) & 0xFF) << 32)
                            | ((long) (t.getDate() & 0xFF) << 24) | ((t.getHours() & 0xFF) << 16)
                            | ((t.getMinutes() & 0xFF) << 8) | (t.getSeconds() & 0xFF);
                    x = t.getNanos();
                }
                break;
            }
            default:
                throw new IllegalArgumentException("column kind " + kind);
        }
        values[cell] = v;
        extra[cell] = x;
        nulls[cell] = (byte) (isNull ? 1 : 0);
    }

    private static long fields16(int a, int b, int c) {
        return ((long) (a & 0xFFFF) << 32) | ((long) (b & 0xFFFF) << 16) | (c & 0xFFFF);
    }

    private long putBytes(byte[] b, int n) {
        if (bytes.length - bytesUsed < n) {
            bytes = java.util.Arrays.copyOf(bytes, Math.max(bytes.length * 2, bytesUsed + n));
        }
        System.arraycopy(b, 0, bytes, bytesUsed, n);
        long at = bytesUsed;
        bytesUsed += n;
        return at;
    }
}
