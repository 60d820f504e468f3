package kestrane.support;

import java.math.BigDecimal;
import java.sql.Date;
import java.sql.ParameterMetaData;
import java.sql.PreparedStatement;
import java.sql.SQLException;
import java.sql.Time;
import java.sql.Timestamp;

/**
 * Sets the parameters of a block of rows and adds each row to the batch of a
 * prepared statement, so that the native side crosses into Java once per
 * block instead of once per value. The native side has already checked and
 * converted every value; each cell names the setter it goes to and carries
 * what that setter takes, exactly as the value-by-value path would pass it.
 *
 * One cell per row and parameter: {@code kinds} the setter, {@code values}
 * the number (raw bits for floating point, packed fields for dates and
 * times, the SQL type for NULL) or the offset of a text in its pool, and
 * {@code extra} the length of a text or the nanoseconds of a timestamp.
 */
public final class QRXBatchWriter {
    public static final int NULL = 0;
    public static final int BOOLEAN = 1;
    public static final int BYTE = 2;
    public static final int SHORT = 3;
    public static final int INT = 4;
    public static final int LONG = 5;
    public static final int FLOAT = 6;
    public static final int DOUBLE = 7;
    public static final int CHARS = 8;      // setString from UTF-16 units
    public static final int BYTES = 9;      // setString from bytes in the default character set
    public static final int DECIMAL = 10;   // setBigDecimal from its text in UTF-16 units
    public static final int DATE = 11;
    public static final int TIME = 12;
    public static final int TIMESTAMP = 13;

    /**
     * Sets and adds rows 0..rows-1. Returns the number of rows added; a setter
     * or addBatch that throws ends the block, the rows before it staying in
     * the batch (the native side sets the failing row again on its own, for
     * its diagnostics).
     */
    public int add(PreparedStatement ps, int rows, int columns, byte[] kinds, long[] values, int[] extra,
                   char[] chars, byte[] bytes) {
        int row = 0;
        try {
            for (; row < rows; row++) {
                int cell = row * columns;
                for (int c = 1; c <= columns; c++, cell++) {
                    set(ps, c, kinds[cell], values[cell], extra[cell], chars, bytes);
                }
                ps.addBatch();
            }
        } catch (Throwable t) {
            // The row stops here.
        }
        return row;
    }

    private static void set(PreparedStatement ps, int index, int kind, long v, int x, char[] chars, byte[] bytes)
            throws SQLException {
        switch (kind) {
            case NULL: setNull(ps, index, (int) v); break;
            case BOOLEAN: ps.setBoolean(index, v != 0); break;
            case BYTE: ps.setByte(index, (byte) v); break;
            case SHORT: ps.setShort(index, (short) v); break;
            case INT: ps.setInt(index, (int) v); break;
            case LONG: ps.setLong(index, v); break;
            case FLOAT: ps.setFloat(index, Float.intBitsToFloat((int) v)); break;
            case DOUBLE: ps.setDouble(index, Double.longBitsToDouble(v)); break;
            case CHARS: ps.setString(index, new String(chars, (int) v, x)); break;
            case BYTES: ps.setString(index, new String(bytes, (int) v, x)); break;
            // The value new BigDecimal(String) gives, without the String.
            case DECIMAL: ps.setBigDecimal(index, new BigDecimal(chars, (int) v, x)); break;
            case DATE: ps.setDate(index, new Date(year(v) - 1900, field(v, 32) - 1, field(v, 24))); break;
            case TIME: ps.setTime(index, new Time(field(v, 16), field(v, 8), field(v, 0))); break;
            case TIMESTAMP:
                ps.setTimestamp(index, new Timestamp(year(v) - 1900, field(v, 32) - 1, field(v, 24), field(v, 16),
                        field(v, 8), field(v, 0), x));
                break;
            default: throw new SQLException("unknown parameter kind " + kind);
        }
    }

    // Packed date and time: year (signed, 16 bits) at bit 40, then month,
    // day, hour, minute and second in 8 bits each.
    private static int year(long v) {
        return (short) (v >>> 40);
    }

    private static int field(long v, int shift) {
        return (int) ((v >>> shift) & 0xFF);
    }

    /**
     * A NULL of the parameter's SQL type; a database that will not take that
     * type for the column is given the type it describes the parameter with,
     * and the first refusal stands when that fails too.
     */
    private static void setNull(PreparedStatement ps, int index, int type) throws SQLException {
        try {
            ps.setNull(index, type);
        } catch (Exception refused) {
            int described;
            try {
                ParameterMetaData meta = ps.getParameterMetaData();
                if (meta == null) throw refused;
                described = meta.getParameterType(index);
            } catch (SQLException | RuntimeException e) {
                throw refused;
            }
            if (described == type) throw refused;
            try {
                ps.setNull(index, described);
            } catch (SQLException e) {
                throw refused;
            }
        }
    }
}
