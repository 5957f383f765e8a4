// The audit screen's state: the latest entries and the last verification, kept while the user
// visits other screens.
import { useState } from 'preact/hooks';
import { verificationMessage } from '../core/AuditScreen';
import type { KavoriDatabase } from '../core/database';
import {
  latestEntries,
  verifyChain,
  type AuditEntry,
  type VerificationProgress,
} from '../core/journal';
import { failureMessage } from '../core/text';

export const AUDIT_ROWS = 80;

export function useAudit(db: KavoriDatabase) {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [verification, setVerification] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [progress, setProgress] = useState<VerificationProgress>();

  const load = async () => {
    try {
      setEntries(await latestEntries(db, AUDIT_ROWS));
    } catch (error) {
      setVerification(failureMessage('Lecture du journal impossible.', error));
    }
  };

  const verify = async () => {
    setVerifying(true);
    setProgress(undefined);
    try {
      setVerification(verificationMessage(await verifyChain(db, setProgress)));
    } catch (error) {
      setVerification(failureMessage('Vérification du journal impossible.', error));
    } finally {
      setVerifying(false);
    }
  };

  return { entries, verification, verifying, progress, load, verify };
}
