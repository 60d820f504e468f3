package kestrane.support;

import javax.transaction.xa.XAException;
import javax.transaction.xa.Xid;

/**
 * A transaction identifier handed to the JDBC driver's XAResource. The arrays
 * are kept as passed in: the native side builds fresh ones for every call.
 */
public class XAXid implements Xid {
    public int formatID;
    public byte[] gtrid;
    public byte[] bqual;

    public XAXid(int formatId, byte[] globalId, byte[] branchQualifier) throws XAException {
        formatID = -1;
        if (globalId == null || branchQualifier == null
                || globalId.length > Xid.MAXGTRIDSIZE || branchQualifier.length > Xid.MAXBQUALSIZE) {
            throw new XAException(XAException.XAER_INVAL);
        }
        formatID = formatId;
        gtrid = globalId;
        bqual = branchQualifier;
    }

    public XAXid(Xid other) throws XAException {
        this(other.getFormatId(), other.getGlobalTransactionId(), other.getBranchQualifier());
    }

    public int getFormatId() {
        return formatID;
    }

    public byte[] getGlobalTransactionId() {
        return gtrid;
    }

    public byte[] getBranchQualifier() {
        return bqual;
    }

    public boolean equals(Object o) {
        if (!(o instanceof Xid)) {
            return false;
        }
        Xid other = (Xid) o;
        if (other.getFormatId() != formatID) {
            return false;
        }
        byte[] g = other.getGlobalTransactionId();
        byte[] b = other.getBranchQualifier();
        if (g != null && gtrid != null && g.length != gtrid.length) {
            return false;
        }
        if (b != null && bqual != null && b.length != bqual.length) {
            return false;
        }
        if (g != null && gtrid != null) {
            for (int i = 0; i < gtrid.length; i++) {
                if (g[i] != gtrid[i]) {
                    return false;
                }
            }
        }
        if (b != null && bqual != null) {
            for (int i = 0; i < bqual.length; i++) {
                if (b[i] != bqual[i]) {
                    return false;
                }
            }
        }
        return true;
    }

    // Equal identifiers must hash alike, or transaction managers that keep
    // branches in hash maps lose them.
    public int hashCode() {
        int h = formatID;
        if (gtrid != null) {
            for (int i = 0; i < gtrid.length; i++) {
                h = 31 * h + gtrid[i];
            }
        }
        if (bqual != null) {
            for (int i = 0; i < bqual.length; i++) {
                h = 31 * h + bqual[i];
            }
        }
        return h;
    }
}
