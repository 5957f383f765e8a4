// What a signed-in account may do; the accounts module gives each role its rights.
export interface Rights {
  peutEcrire: boolean;
  peutSupprimer: boolean;
  peutGererEquipe: boolean;
  peutGererParametres: boolean;
  peutVoirAudit: boolean;
}
