// The audit screen's state: the latest entries and the last verification, kept while the user
// visits other screens.
import { useState } from 'preact/hooks';
import { verificationMessage } from './AuditScreen';
import { databaseFailureText, type KavoriDatabase } from '../core/database';
import {
  latestEntries,
  verifyChain,
  type AuditEntry,
  type VerificationProgress,
} from '../core/journal';

export const AUDIT_ROWS = 80;
export const AUDIT_READ_FAILED = 'Lecture du journal impossible.';
export const AUDIT_CHECK_FAILED = 'Vérification du journal impossible.';

/** The verification's French outcome: the chain's state, or what failed and why. */
export async function verifyJournal(
  db: KavoriDatabase,
  onProgress?: (progress: VerificationProgress) => void,
): Promise<string> {
  try {
    return verificationMessage(await verifyChain(db, onProgress));
  } catch (error) {
    return databaseFailureText(AUDIT_CHECK_FAILED, error);
  }
}

/** The latest entries, or the French text of a failed read. */
export async function readLatestEntries(
  db: KavoriDatabase,
): Promise<{ ok: true; entries: AuditEntry[] } | { ok: false; message: string }> {
  try {
    return { ok: true, entries: await latestEntries(db, AUDIT_ROWS) };
  } catch (error) {
    return { ok: false, message: databaseFailureText(AUDIT_READ_FAILED, error) };
  }
}

export function useAudit(db: KavoriDatabase) {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [verification, setVerification] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [progress, setProgress] = useState<VerificationProgress>();

  const load = async () => {
    const read = await readLatestEntries(db);
    if (read.ok) setEntries(read.entries);
    else setVerification(read.message);
  };

  const verify = async () => {
    setVerifying(true);
    setProgress(undefined);
    try {
      setVerification(await verifyJournal(db, setProgress));
    } finally {
      setVerifying(false);
    }
  };

  return { entries, verification, verifying, progress, load, verify };
}
